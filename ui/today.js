// The one definition of Today and of every unread count the window shows.
// Pure functions over the snapshot's arrays: they read nothing else, touch no
// element and change none of their inputs, so they also run outside a page.

// Addresses of the subscriptions that are not muted.
export function liveAddresses(sources) {
  const live = new Set();
  for (const source of sources) {
    if (!source.muted) live.add(source.address);
  }
  return live;
}

// Unread articles per source address. Every article counts, muted and
// unsubscribed feeds included; an address with nothing unread has no entry.
export function unreadBySource(items) {
  const counts = new Map();
  for (const item of items) {
    if (!item.isRead) {
      counts.set(item.sourceAddress, (counts.get(item.sourceAddress) || 0) + 1);
    }
  }
  return counts;
}

// A copy, newest published first. The sort is stable, so a journal issue
// dated to one second keeps the order in which the store listed it.
export function newestFirst(items) {
  // The store lists articles newest first already: a sort of a long library
  // that changes nothing is skipped.
  let ordered = true;
  for (let index = 1; index < items.length && ordered; index += 1) {
    ordered = !(items[index].published > items[index - 1].published);
  }
  return ordered ? items.slice() : items.slice().sort((a, b) => b.published - a.published);
}

// One group per unmuted feed that has articles: feeds with something unread
// first, each side ordered by its newest (unread) article.
export function feedGroups(items, sources) {
  const buckets = new Map();
  for (const item of items) {
    const bucket = buckets.get(item.sourceAddress);
    if (bucket) bucket.push(item);
    else buckets.set(item.sourceAddress, [item]);
  }

  const groups = [];
  for (const source of sources) {
    if (source.muted) continue;
    const feedItems = buckets.get(source.address) || [];
    if (feedItems.length === 0) continue;
    const sorted = newestFirst(feedItems);
    const unreadItems = sorted.filter((item) => !item.isRead);
    const readItems = sorted.filter((item) => item.isRead);
    // sorted is newest first, so its first entry holds the greatest date.
    const newestDated = unreadItems.length > 0 ? unreadItems[0] : sorted[0];
    const latest = Math.max(0, newestDated.published);
    groups.push({
      source,
      unread: unreadItems.length,
      items: feedItems,
      newest: unreadItems.concat(readItems),
      latest,
    });
  }

  const withUnread = groups.filter((group) => group.unread > 0);
  const allRead = groups.filter((group) => group.unread === 0);
  const byLatest = (a, b) => b.latest - a.latest;
  return withUnread.sort(byLatest).concat(allRead.sort(byLatest));
}

// The flat Today list: unread articles of live feeds, plus those in keep
// (opened since the page started, so they do not vanish from under the pointer).
export function everythingNew(items, sources, keep = new Set()) {
  const live = liveAddresses(sources);
  return newestFirst(
    items.filter((item) => live.has(item.sourceAddress) && (!item.isRead || keep.has(item.guid))),
  );
}

// Every unread count of the sidebar, in one pass (a count needs no order: no
// copy and no sort of a long library): per source address (as
// unreadBySource), Today's badge (the unread articles of live feeds, whatever
// has been opened), and the unread articles in all and among the papers,
// muted and unsubscribed feeds included.
export function unreadTally(items, sources) {
  const live = liveAddresses(sources);
  const bySource = new Map();
  let today = 0;
  let all = 0;
  let papers = 0;
  for (const item of items) {
    if (item.isRead) continue;
    all += 1;
    if (item.isPaper) papers += 1;
    if (live.has(item.sourceAddress)) today += 1;
    bySource.set(item.sourceAddress, (bySource.get(item.sourceAddress) || 0) + 1);
  }
  return { bySource, today, all, papers };
}
