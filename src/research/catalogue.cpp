#include "research/catalogue.h"

#include <vector>

#include "base/unicode.h"
#include "base/utf8.h"

namespace tavlo::research {

// Constant-initialised, so lookups may run during the static initialisation of other files.
// Aliases are written as people type them, since find_journal normalises them before comparing,
// while feed addresses must match byte for byte. The trailing numbers count the entries in order.
// Because find_journal returns the first hit, an alias repeated across entries resolves to the
// earlier one.
constinit const std::array<JournalEntry, kJournalCount> JOURNAL_CATALOGUE = {{
    {{"Lancet", "The Lancet"}, "The Lancet",
     "https://www.thelancet.com/rssfeed/lancet_current.xml", "https://www.thelancet.com"},  // 1
    {{"Lancet Infect Dis", "The Lancet Infectious Diseases"}, "The Lancet Infectious Diseases",
     "https://www.thelancet.com/rssfeed/laninf_current.xml", "https://www.thelancet.com"},  // 2
    {{"Lancet Oncol", "The Lancet Oncology"}, "The Lancet Oncology",
     "https://www.thelancet.com/rssfeed/lanonc_current.xml", "https://www.thelancet.com"},  // 3
    {{"Lancet Respir Med", "The Lancet Respiratory Medicine"}, "The Lancet Respiratory Medicine",
     "https://www.thelancet.com/rssfeed/lanres_current.xml", "https://www.thelancet.com"},  // 4
    {{"Lancet Psychiatry", "The Lancet Psychiatry"}, "The Lancet Psychiatry",
     "https://www.thelancet.com/rssfeed/lanpsy_current.xml", "https://www.thelancet.com"},  // 5
    {{"Lancet Diabetes Endocrinol", "The Lancet Diabetes & Endocrinology"}, "The Lancet Diabetes & Endocrinology",
     "https://www.thelancet.com/rssfeed/landia_current.xml", "https://www.thelancet.com"},  // 6
    {{"Lancet Gastroenterol Hepatol", "The Lancet Gastroenterology & Hepatology"}, "The Lancet Gastroenterology & Hepatology",
     "https://www.thelancet.com/rssfeed/langas_current.xml", "https://www.thelancet.com"},  // 7
    {{"Lancet Neurol", "The Lancet Neurology"}, "The Lancet Neurology",
     "https://www.thelancet.com/rssfeed/laneur_current.xml", "https://www.thelancet.com"},  // 8
    {{"Lancet Public Health", "The Lancet Public Health"}, "The Lancet Public Health",
     "https://www.thelancet.com/rssfeed/lanpub_current.xml", "https://www.thelancet.com"},  // 9
    {{"Lancet Haematol", "The Lancet Haematology"}, "The Lancet Haematology",
     "https://www.thelancet.com/rssfeed/lanhae_current.xml", "https://www.thelancet.com"},  // 10
    {{"Lancet Child Adolesc Health", "The Lancet Child & Adolescent Health"}, "The Lancet Child & Adolescent Health",
     "https://www.thelancet.com/rssfeed/lanchi_current.xml", "https://www.thelancet.com"},  // 11
    {{"Lancet Microbe", "The Lancet Microbe"}, "The Lancet Microbe",
     "https://www.thelancet.com/rssfeed/lanmic_current.xml", "https://www.thelancet.com"},  // 12
    {{"Lancet Planet Health", "The Lancet Planetary Health"}, "The Lancet Planetary Health",
     "https://www.thelancet.com/rssfeed/lanplh_current.xml", "https://www.thelancet.com"},  // 13
    {{"EBioMedicine"}, "EBioMedicine",
     "https://www.thelancet.com/rssfeed/ebiom_current.xml", "https://www.thelancet.com"},  // 14
    {{"EClinicalMedicine"}, "eClinicalMedicine",
     "https://www.thelancet.com/rssfeed/eclinm_current.xml", "https://www.thelancet.com"},  // 15
    {{"N Engl J Med", "New England Journal of Medicine", "NEJM"}, "The New England Journal of Medicine",
     "https://www.nejm.org/action/showFeed?type=etoc&feed=rss&jc=nejm", "https://www.nejm.org"},  // 16
    {{"Ann Intern Med", "Annals of Internal Medicine"}, "Annals of Internal Medicine",
     "https://www.acpjournals.org/action/showFeed?type=etoc&feed=rss&jc=aim", "https://www.acpjournals.org"},  // 17
    {{"JAMA"}, "JAMA",
     "https://jamanetwork.com/rss/site_3/67.xml", "https://jamanetwork.com"},  // 18
    {{"BMJ", "British Medical Journal"}, "The BMJ",
     "https://www.bmj.com/rss/current.xml", "https://www.bmj.com"},  // 19
    {{"Nature"}, "Nature",
     "https://www.nature.com/nature.rss", "https://www.nature.com"},  // 20
    {{"Nat Med", "Nature Medicine"}, "Nature Medicine",
     "https://www.nature.com/nm.rss", "https://www.nature.com"},  // 21
    {{"Nat Immunol", "Nature Immunology"}, "Nature Immunology",
     "https://www.nature.com/ni.rss", "https://www.nature.com"},  // 22
    {{"Nat Commun", "Nature Communications"}, "Nature Communications",
     "https://www.nature.com/ncomms.rss", "https://www.nature.com"},  // 23
    {{"Nat Biotechnol", "Nature Biotechnology"}, "Nature Biotechnology",
     "https://www.nature.com/nbt.rss", "https://www.nature.com"},  // 24
    {{"Nat Rev Cancer", "Nature Reviews Cancer"}, "Nature Reviews Cancer",
     "https://www.nature.com/nrc.rss", "https://www.nature.com"},  // 25
    {{"Nat Rev Drug Discov", "Nature Reviews Drug Discovery"}, "Nature Reviews Drug Discovery",
     "https://www.nature.com/nrd.rss", "https://www.nature.com"},  // 26
    {{"Nat Rev Neurol", "Nature Reviews Neurology"}, "Nature Reviews Neurology",
     "https://www.nature.com/nrneurol.rss", "https://www.nature.com"},  // 27
    {{"Nat Rev Cardiol", "Nature Reviews Cardiology"}, "Nature Reviews Cardiology",
     "https://www.nature.com/nrcardio.rss", "https://www.nature.com"},  // 28
    {{"Science"}, "Science",
     "https://www.science.org/action/showFeed?type=etoc&feed=rss&jc=science", "https://www.science.org"},  // 29
    {{"Proc Natl Acad Sci U S A", "PNAS", "Proceedings of the National Academy of Sciences"}, "PNAS",
     "https://www.pnas.org/action/showFeed?type=etoc&feed=rss&jc=pnas", "https://www.pnas.org"},  // 30
    {{"PLoS Med", "PLOS Medicine"}, "PLOS Medicine",
     "https://journals.plos.org/plosmedicine/feed/atom", "https://journals.plos.org"},  // 31
    {{"PLoS One", "PLOS ONE"}, "PLOS ONE",
     "https://journals.plos.org/plosone/feed/atom", "https://journals.plos.org"},  // 32
    {{"Cell"}, "Cell",
     "https://www.cell.com/cell/current.rss", "https://www.cell.com"},  // 33
    {{"Gastroenterology"}, "Gastroenterology",
     "https://www.gastrojournal.org/current.rss", "https://www.gastrojournal.org"},  // 34
    {{"J Clin Oncol", "Journal of Clinical Oncology"}, "Journal of Clinical Oncology",
     "https://ascopubs.org/action/showFeed?type=etoc&feed=rss&jc=jco", "https://ascopubs.org"},  // 35
    {{"Chest"}, "Chest",
     "https://journal.chestnet.org/current.rss", "https://journal.chestnet.org"},  // 36
    {{"Stroke"}, "Stroke",
     "https://www.ahajournals.org/action/showFeed?type=etoc&feed=rss&jc=str", "https://www.ahajournals.org"},  // 37
    {{"Hypertension"}, "Hypertension",
     "https://www.ahajournals.org/action/showFeed?type=etoc&feed=rss&jc=hyp", "https://www.ahajournals.org"},  // 38
    {{"Circ Res", "Circulation Research"}, "Circulation Research",
     "https://www.ahajournals.org/action/showFeed?type=etoc&feed=rss&jc=res", "https://www.ahajournals.org"},  // 39
    {{"Nat Cancer", "Nature Cancer"}, "Nature Cancer",
     "https://www.nature.com/natcancer.rss", "https://www.nature.com"},  // 40
    {{"Nat Metab", "Nature Metabolism"}, "Nature Metabolism",
     "https://www.nature.com/natmetab.rss", "https://www.nature.com"},  // 41
    {{"Nat Aging", "Nature Aging"}, "Nature Aging",
     "https://www.nature.com/nataging.rss", "https://www.nature.com"},  // 42
    {{"Nat Cardiovasc Res", "Nature Cardiovascular Research"}, "Nature Cardiovascular Research",
     "https://www.nature.com/natcardiovascres.rss", "https://www.nature.com"},  // 43
    {{"Nat Microbiol", "Nature Microbiology"}, "Nature Microbiology",
     "https://www.nature.com/nmicrobiol.rss", "https://www.nature.com"},  // 44
    {{"Nat Hum Behav", "Nature Human Behaviour"}, "Nature Human Behaviour",
     "https://www.nature.com/nathumbehav.rss", "https://www.nature.com"},  // 45
    {{"Nat Biomed Eng", "Nature Biomedical Engineering"}, "Nature Biomedical Engineering",
     "https://www.nature.com/natbiomedeng.rss", "https://www.nature.com"},  // 46
    {{"Nat Ecol Evol", "Nature Ecology & Evolution"}, "Nature Ecology & Evolution",
     "https://www.nature.com/natecolevol.rss", "https://www.nature.com"},  // 47
    {{"Nat Food", "Nature Food"}, "Nature Food",
     "https://www.nature.com/natfood.rss", "https://www.nature.com"},  // 48
    {{"Nat Genet", "Nature Genetics"}, "Nature Genetics",
     "https://www.nature.com/ng.rss", "https://www.nature.com"},  // 49
    {{"Nat Neurosci", "Nature Neuroscience"}, "Nature Neuroscience",
     "https://www.nature.com/neuro.rss", "https://www.nature.com"},  // 50
    {{"Nat Cell Biol", "Nature Cell Biology"}, "Nature Cell Biology",
     "https://www.nature.com/ncb.rss", "https://www.nature.com"},  // 51
    {{"Nat Chem", "Nature Chemistry"}, "Nature Chemistry",
     "https://www.nature.com/nchem.rss", "https://www.nature.com"},  // 52
    {{"Nat Rev Clin Oncol", "Nature Reviews Clinical Oncology"}, "Nature Reviews Clinical Oncology",
     "https://www.nature.com/nrclinonc.rss", "https://www.nature.com"},  // 53
    {{"Nat Rev Gastroenterol Hepatol", "Nature Reviews Gastroenterology & Hepatology"}, "Nature Reviews Gastroenterology & Hepatology",
     "https://www.nature.com/nrgastro.rss", "https://www.nature.com"},  // 54
    {{"Nat Rev Nephrol", "Nature Reviews Nephrology"}, "Nature Reviews Nephrology",
     "https://www.nature.com/nrneph.rss", "https://www.nature.com"},  // 55
    {{"Nat Rev Endocrinol", "Nature Reviews Endocrinology"}, "Nature Reviews Endocrinology",
     "https://www.nature.com/nrendo.rss", "https://www.nature.com"},  // 56
    {{"Nat Rev Rheumatol", "Nature Reviews Rheumatology"}, "Nature Reviews Rheumatology",
     "https://www.nature.com/nrrheum.rss", "https://www.nature.com"},  // 57
    {{"Nat Rev Immunol", "Nature Reviews Immunology"}, "Nature Reviews Immunology",
     "https://www.nature.com/nri.rss", "https://www.nature.com"},  // 58
    {{"Nat Rev Microbiol", "Nature Reviews Microbiology"}, "Nature Reviews Microbiology",
     "https://www.nature.com/nrmicro.rss", "https://www.nature.com"},  // 59
    {{"Nat Rev Genet", "Nature Reviews Genetics"}, "Nature Reviews Genetics",
     "https://www.nature.com/nrg.rss", "https://www.nature.com"},  // 60
    {{"Nat Rev Mol Cell Biol", "Nature Reviews Molecular Cell Biology"}, "Nature Reviews Molecular Cell Biology",
     "https://www.nature.com/nrm.rss", "https://www.nature.com"},  // 61
    {{"Nat Rev Neurosci", "Nature Reviews Neuroscience"}, "Nature Reviews Neuroscience",
     "https://www.nature.com/nrn.rss", "https://www.nature.com"},  // 62
    {{"Nat Rev Urol", "Nature Reviews Urology"}, "Nature Reviews Urology",
     "https://www.nature.com/nrurol.rss", "https://www.nature.com"},  // 63
    {{"Nat Rev Dis Primers", "Nature Reviews Disease Primers"}, "Nature Reviews Disease Primers",
     "https://www.nature.com/nrdp.rss", "https://www.nature.com"},  // 64
    {{"Sci Rep", "Scientific Reports"}, "Scientific Reports",
     "https://www.nature.com/srep.rss", "https://www.nature.com"},  // 65
    {{"Nat Methods", "Nature Methods"}, "Nature Methods",
     "https://www.nature.com/nmeth.rss", "https://www.nature.com"},  // 66
    {{"Nat Struct Mol Biol", "Nature Structural & Molecular Biology"}, "Nature Structural & Molecular Biology",
     "https://www.nature.com/nsmb.rss", "https://www.nature.com"},  // 67
    {{"Nat Chem Biol", "Nature Chemical Biology"}, "Nature Chemical Biology",
     "https://www.nature.com/nchembio.rss", "https://www.nature.com"},  // 68
    {{"Nat Mater", "Nature Materials"}, "Nature Materials",
     "https://www.nature.com/nmat.rss", "https://www.nature.com"},  // 69
    {{"Nat Phys", "Nature Physics"}, "Nature Physics",
     "https://www.nature.com/nphys.rss", "https://www.nature.com"},  // 70
    {{"Nat Nanotechnol", "Nature Nanotechnology"}, "Nature Nanotechnology",
     "https://www.nature.com/nnano.rss", "https://www.nature.com"},  // 71
    {{"Nat Energy", "Nature Energy"}, "Nature Energy",
     "https://www.nature.com/nenergy.rss", "https://www.nature.com"},  // 72
    {{"Nat Clim Chang", "Nature Climate Change"}, "Nature Climate Change",
     "https://www.nature.com/nclimate.rss", "https://www.nature.com"},  // 73
    {{"Nat Geosci", "Nature Geoscience"}, "Nature Geoscience",
     "https://www.nature.com/ngeo.rss", "https://www.nature.com"},  // 74
    {{"Nat Plants", "Nature Plants"}, "Nature Plants",
     "https://www.nature.com/nplants.rss", "https://www.nature.com"},  // 75
    {{"Nat Protoc", "Nature Protocols"}, "Nature Protocols",
     "https://www.nature.com/nprot.rss", "https://www.nature.com"},  // 76
    {{"Nat Ment Health", "Nature Mental Health"}, "Nature Mental Health",
     "https://www.nature.com/natmentalhealth.rss", "https://www.nature.com"},  // 77
    {{"Commun Biol", "Communications Biology"}, "Communications Biology",
     "https://www.nature.com/commsbio.rss", "https://www.nature.com"},  // 78
    {{"Commun Med (Lond)", "Communications Medicine"}, "Communications Medicine",
     "https://www.nature.com/commsmed.rss", "https://www.nature.com"},  // 79
    {{"NPJ Digit Med", "npj Digital Medicine"}, "npj Digital Medicine",
     "https://www.nature.com/npjdigitalmed.rss", "https://www.nature.com"},  // 80
    {{"Sci Transl Med", "Science Translational Medicine"}, "Science Translational Medicine",
     "https://www.science.org/action/showFeed?type=etoc&feed=rss&jc=stm", "https://www.science.org"},  // 81
    {{"Sci Immunol", "Science Immunology"}, "Science Immunology",
     "https://www.science.org/action/showFeed?type=etoc&feed=rss&jc=sciimmunol", "https://www.science.org"},  // 82
    {{"Sci Adv", "Science Advances"}, "Science Advances",
     "https://www.science.org/action/showFeed?type=etoc&feed=rss&jc=sciadv", "https://www.science.org"},  // 83
    {{"Sci Signal", "Science Signaling"}, "Science Signaling",
     "https://www.science.org/action/showFeed?type=etoc&feed=rss&jc=signaling", "https://www.science.org"},  // 84
    {{"Sci Robot", "Science Robotics"}, "Science Robotics",
     "https://www.science.org/action/showFeed?type=etoc&feed=rss&jc=scirobotics", "https://www.science.org"},  // 85
    {{"Cancer Cell"}, "Cancer Cell",
     "https://www.cell.com/cancer-cell/current.rss", "https://www.cell.com"},  // 86
    {{"Immunity"}, "Immunity",
     "https://www.cell.com/immunity/current.rss", "https://www.cell.com"},  // 87
    {{"Neuron"}, "Neuron",
     "https://www.cell.com/neuron/current.rss", "https://www.cell.com"},  // 88
    {{"Cell Metab", "Cell Metabolism"}, "Cell Metabolism",
     "https://www.cell.com/cell-metabolism/current.rss", "https://www.cell.com"},  // 89
    {{"Cell Rep", "Cell Reports"}, "Cell Reports",
     "https://www.cell.com/cell-reports/current.rss", "https://www.cell.com"},  // 90
    {{"Mol Cell", "Molecular Cell"}, "Molecular Cell",
     "https://www.cell.com/molecular-cell/current.rss", "https://www.cell.com"},  // 91
    {{"Cell Stem Cell"}, "Cell Stem Cell",
     "https://www.cell.com/cell-stem-cell/current.rss", "https://www.cell.com"},  // 92
    {{"Cell Host Microbe", "Cell Host & Microbe"}, "Cell Host & Microbe",
     "https://www.cell.com/cell-host-microbe/current.rss", "https://www.cell.com"},  // 93
    {{"Curr Biol", "Current Biology"}, "Current Biology",
     "https://www.cell.com/current-biology/current.rss", "https://www.cell.com"},  // 94
    {{"Cell Rep Med", "Cell Reports Medicine"}, "Cell Reports Medicine",
     "https://www.cell.com/cell-reports-medicine/current.rss", "https://www.cell.com"},  // 95
    {{"Am J Hum Genet", "The American Journal of Human Genetics"}, "The American Journal of Human Genetics",
     "https://www.cell.com/ajhg/current.rss", "https://www.cell.com"},  // 96
}};

// Gives the comparison form of a journal name. For example, "The Journal of A & B" is lowered to
// "the journal of a & b", the "&" becomes "and", and the spaces collapse into "the journal of a
// and b". The leading "the " is then removed, giving "journal of a and b".
std::string normalise_journal_name(std::string_view name) {
  const std::string lower = base::to_lower(name);
  // "&" becomes " and ", every other non-letter, non-number a space; the
  // spaces are collapsed as the words are joined.
  std::string out;
  out.reserve(lower.size() + 8);
  // A space is owed but written only before the next word character, so runs of separators
  // collapse and no space is left at either end.
  bool pending_space = false;
  auto add_word_char = [&](std::string_view bytes) {
    if (pending_space && !out.empty()) out.push_back(' ');
    pending_space = false;
    out.append(bytes);
  };
  size_t pos = 0;
  while (pos < lower.size()) {
    const size_t start = pos;
    // decode_utf8 moves pos past one whole character, and start keeps where it began, so a
    // multi-byte letter is copied as its original bytes.
    const char32_t c = base::decode_utf8(lower, pos);
    // The "&" is treated as a word of its own with a space owed on both sides. "a&b" becomes "a
    // and b", while a leading "&" gives "and" with no space before it.
    if (c == U'&') {
      pending_space = true;
      add_word_char("and");
      pending_space = true;
    } else if (base::is_alphabetic(c) || base::is_number(c)) {
      add_word_char(std::string_view(lower).substr(start, pos - start));
    } else {
      // Punctuation, spaces and any other character that is neither a letter nor a number only owe
      // a space: "n. engl. j." becomes "n engl j".
      pending_space = true;
    }
  }
  // Only a leading "the " with a following word is removed. A name that is just "The" stays "the",
  // and a "the" in the middle is kept.
  if (out.starts_with("the ")) out.erase(0, 4);
  return out;
}

namespace {

// The aliases' comparison forms, worked out once; same order as the table.
const std::vector<std::vector<std::string>>& normalised_aliases() {
  // A function-local static, so it is computed once on the first lookup and its initialisation is
  // thread-safe under C++ rules. Row i holds the forms for JOURNAL_CATALOGUE[i], one per alias in
  // the same order.
  static const std::vector<std::vector<std::string>> forms = [] {
    std::vector<std::vector<std::string>> all;
    all.reserve(JOURNAL_CATALOGUE.size());
    for (const JournalEntry& e : JOURNAL_CATALOGUE) {
      std::vector<std::string> row;
      for (std::string_view a : e.aliases) row.push_back(normalise_journal_name(a));
      all.push_back(std::move(row));
    }
    return all;
  }();
  return forms;
}

}  // namespace

// The name is normalised once and compared with every alias form in table order, so the first
// entry with an equal form wins. Nothing in the table is indexed; each lookup is a linear scan.
const JournalEntry* find_journal(std::string_view name) {
  const std::string n = normalise_journal_name(name);
  // A name with no letters or numbers, such as "" or " - ", normalises to empty and matches
  // nothing, even if some alias were to normalise to empty.
  if (n.empty()) return nullptr;
  const auto& forms = normalised_aliases();
  for (size_t i = 0; i < JOURNAL_CATALOGUE.size(); ++i)
    for (const std::string& form : forms[i])
      if (form == n) return &JOURNAL_CATALOGUE[i];
  return nullptr;
}

// The feed address is compared exactly, with no normalising: a different scheme, case or trailing
// slash is a miss. The first entry with that feed is returned.
const JournalEntry* find_journal_by_feed(std::string_view address) {
  for (const JournalEntry& e : JOURNAL_CATALOGUE)
    if (e.feed_url == address) return &e;
  return nullptr;
}

std::string_view journal_site_host(const JournalEntry& entry) {
  std::string_view host = entry.site_url;
  if (host.starts_with("https://")) host.remove_prefix(8);
  if (host.starts_with("www.")) host.remove_prefix(4);
  return host;
}

}  // namespace tavlo::research
