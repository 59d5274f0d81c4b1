/*
 * Builds the table of every command the dispatcher can run, one entry per name. Each entry is made
 * by one of four constructors, worker_command, change_command, blocking_command or
 * main_thread_command, followed by the name and the function. The readers that follow supply the
 * function's arguments in its parameter order: JSON-keyed readers such as Text, Flag,
 * OptionalText, OptionalFlag and TextList, then State, Endpoints and Network.
 */
#include "lib/dispatcher.h"
#include "lib/library.h"
#include "lib/network.h"
#include "lib/papers.h"
#include "lib/refresh.h"
#include "lib/subscribe.h"
#include "lib/sync.h"
#include "store/ris.h"

namespace tavlo::app {

namespace {
// The RIS text of the listed articles; the export takes the Store's lock itself.
base::Result<std::string> export_ris(const std::vector<std::string>& guids, const base::ServiceEndpoints& endpoints,
                                     store::Store& store) {
  // The table's readers give guids, endpoints and store in that order, while store::export_ris
  // takes the store before the endpoints, so this wrapper reorders them.
  return store::export_ris(guids, store, endpoints);
}
}  // namespace

// THE command table. Readers run in the order given: the call's own
// arguments, then the Store; the services, which never fail, on either side.
std::vector<Command> standard_commands() {
  std::vector<Command> t;
  // "since" may be left out or null; the same function answers either case.
  t.push_back(worker_command("snapshot", snapshot_or_news, OptionalText{"since"}, State{}));
  t.push_back(worker_command("article", article, Text{"guid"}, State{}));
  t.push_back(change_command("set_read", set_read, Text{"guid"}, Flag{"read"}, State{}));
  t.push_back(change_command("set_saved", set_saved, Text{"guid"}, Flag{"saved"}, State{}));
  t.push_back(change_command("set_note", set_note, Text{"guid"}, OptionalText{"note"}, State{}));
  t.push_back(change_command("set_muted", set_muted, Text{"address"}, Flag{"muted"}, State{}));
  t.push_back(change_command("mark_all_read", mark_all_read, TextList{"guids"}, State{}));
  t.push_back(change_command("delete_source", delete_source, Text{"address"}, State{}));
  t.push_back(change_command("create_list", create_list, Text{"name"}, State{}));
  t.push_back(change_command("delete_list", delete_list, Text{"name"}, State{}));
  t.push_back(change_command("add_to_list", add_to_list, Text{"name"}, Text{"guid"}, State{}));
  t.push_back(change_command("remove_from_list", remove_from_list, Text{"name"}, Text{"guid"}, State{}));
  // Unqualified, this names the wrapper above, whose parameters match TextList, Endpoints and
  // State in that order.
  t.push_back(worker_command("export_ris", export_ris, TextList{"guids"}, Endpoints{}, State{}));
  t.push_back(change_command("set_sync_folder", set_sync_folder, Text{"folder"}, State{}));
  t.push_back(blocking_command("sync_now", sync_now, State{}));
  t.push_back(blocking_command("refresh", refresh, State{}, Network{}));
  t.push_back(blocking_command("add_source", add_source, Text{"input"}, State{}, Network{}));
  // All three texts are required, so a call missing any of them fails with the missing-key text.
  t.push_back(blocking_command("add_topic", add_topic, Text{"keywords"}, Text{"journal"}, Text{"repository"}, State{},
                               Network{}));
  // Takes neither State nor Network, only the name.
  t.push_back(main_thread_command("journal_feed", journal_feed, Text{"name"}));
  t.push_back(blocking_command("switch_to_journal_feed", switch_to_journal_feed, Text{"address"}, State{}, Network{}));
  // The key is written in camelCase, as the page sends it.
  t.push_back(blocking_command("journal_suggestions", journal_suggestions_blocking, Text{"prefix"},
                               OptionalFlag{"catalogueOnly"}, Network{}));
  t.push_back(blocking_command("search_papers", search_papers_blocking, Text{"query"}, Network{}));
  return t;
}

}  // namespace tavlo::app
