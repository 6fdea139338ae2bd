#include "internal/cad/xml_parser.h"

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string_view>
#include <unordered_map>

#include "internal/cad/parser.h"
#include "internal/cad/text.h"
#include "internal/cad/xml_row.h"
#include "internal/log/log.h"
#include "internal/utils/json.h"

namespace olvaris::cad {

using utils::Error;

const Error& ErrNoCommonIncidentPath() {
  static const Error e("no common incident path found in CAD config");
  return e;
}

std::vector<std::string> SplitElementPath(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t p = path.find('>', start);
    if (p == std::string::npos) {
      out.push_back(path.substr(start));
      return out;
    }
    out.push_back(path.substr(start, p - start));
    start = p + 1;
  }
}

utils::Result<std::vector<std::string>> commonIncidentPath(const std::vector<std::string>& mappingPaths) {
  std::vector<std::string> common;
  for (std::size_t i = 0; i < mappingPaths.size(); ++i) {
    const auto names = SplitElementPath(mappingPaths[i]);
    if (i == 0) {
      common = names;
      continue;
    }
    std::size_t n = 0;
    while (n < common.size() && n < names.size() && common[n] == names[n]) ++n;
    common.resize(n);
  }
  if (common.empty()) return ErrNoCommonIncidentPath();
  std::string shown = "[";
  for (std::size_t i = 0; i < common.size(); ++i) {
    if (i) shown += ' ';
    shown += common[i];
  }
  shown += ']';
  log::Info("xml common incident path: " + shown);
  return common;
}

namespace {

constexpr std::uint32_t kNone = detail::kNoId;

// The local part of an element name: namespace prefixes are not looked at.
std::string_view LocalName(const char* name) {
  std::string_view s(name);
  const std::size_t colon = s.find(':');
  if (colon != std::string_view::npos && colon > 0 && colon + 1 < s.size()) return s.substr(colon + 1);
  return s;
}

// Incidents go to the matcher several at a time, each a part of the batch:
// a hand-over per incident would cost the matcher a wake-up and the parser a
// batch of fresh memory for every few hundred bytes of events.
constexpr std::size_t kIncidentsPerBatch = 256;
constexpr std::size_t kBatchBytes = 1u << 20;
constexpr std::size_t kBatchFirstText = 64u << 10;
// Held batches are sent only when the file ends or starts streaming, so
// their size costs no latency. Past the first (most files fit in one), each
// takes its events and texts in pieces of the pool's largest class, which
// the kernel can back by huge pages: held memory is fresh, and faulting it
// in 4 KiB at a time cost more than building the events.
constexpr std::size_t kHugePiece = 2u << 20;
constexpr std::size_t kHugeBatchEvents = kHugePiece / sizeof(RawCadEvent);
constexpr std::size_t kHugeBatchBytes = 16u << 20;

// Reads one XML file, builds each incident as a tree while it is open, and
// turns it into rows and events as soon as its end tag is read; the tree is
// freed right after. Nodes, text runs and characters live in stack-like
// arenas: everything allocated after an element's start tag belongs to it,
// so dropping an element is a truncation.
class XmlDispatchReader {
 public:
  XmlDispatchReader(const ParserImpl& parser, BatchQueue& queue, ParseStats& stats)
      : parser_(parser), queue_(queue), stats_(stats) {}
  ~XmlDispatchReader() {
    if (xml_) XML_ParserFree(xml_);
  }

  Error Run(ByteSource& file, const std::string& fileName) {
    Error err = Parse(file, fileName);
    // Once streaming, what was read before the fault goes out as it would have.
    if (err && streaming_) FlushHeld();
    return err;
  }

 private:
  struct Node {
    std::uint32_t name;
    std::uint32_t firstChild = kNone, lastChild = kNone, next = kNone;
    std::uint32_t firstRun = kNone, lastRun = kNone;
    std::size_t textOff = 0, textLen = 0;
    std::size_t runMark, charMark;  // arena sizes when the element started
  };
  struct TextRun {
    std::size_t off, len;
    std::uint32_t next;
  };
  struct Group {
    std::uint32_t path;
    std::vector<std::uint32_t> elems;
    // Where each element's texts and those below it are in flat_: element k
    // has flat_[spans[k]] up to flat_[spans[k + 1]].
    std::vector<std::uint32_t> spans;
  };

  std::string_view Text(std::uint32_t node) const {
    const Node& n = nodes_[node];
    return std::string_view(chars_.data() + n.textOff, n.textLen);
  }

  // Expat callbacks.
  static void OnStart(void* self, const XML_Char* name, const XML_Char** /*atts*/) {
    static_cast<XmlDispatchReader*>(self)->Start(name);
  }
  static void OnEnd(void* self, const XML_Char* /*name*/) { static_cast<XmlDispatchReader*>(self)->End(); }
  static void OnText(void* self, const XML_Char* s, int len) {
    static_cast<XmlDispatchReader*>(self)->AddText(std::string_view(s, std::size_t(len)));
  }
  static void OnMarkup(void* self) { static_cast<XmlDispatchReader*>(self)->FlushRun(); }
  static void OnComment(void* self, const XML_Char*) { OnMarkup(self); }
  static void OnPi(void* self, const XML_Char*, const XML_Char*) { OnMarkup(self); }
  static void OnXmlDecl(void* self, const XML_Char*, const XML_Char* encoding, int) {
    if (encoding && !utils::json::EqualFold(encoding, "utf-8"))
      static_cast<XmlDispatchReader*>(self)->Abort("xml: encoding \"" + std::string(encoding) +
                                                   "\" declared but only UTF-8 is supported");
  }
  static void OnEntityDecl(void* self, const XML_Char* name, int, const XML_Char*, int, const XML_Char*,
                           const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<XmlDispatchReader*>(self)->Abort("xml: entity declarations are not supported (entity " +
                                                 std::string(name) + ")");
  }
  static void OnSkippedEntity(void* self, const XML_Char* name, int) {
    static_cast<XmlDispatchReader*>(self)->Abort("xml: undefined entity &" + std::string(name) + ";");
  }
  static int OnExternalEntity(XML_Parser p, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<XmlDispatchReader*>(XML_GetUserData(p))->Abort("xml: external entities are not supported");
    return XML_STATUS_ERROR;
  }

  void Abort(std::string message) {
    if (!failure_) failure_ = Error(std::move(message));
    XML_StopParser(xml_, XML_FALSE);
  }

  void Start(const char* rawName) {
    if (failure_) return;
    FlushRun();
    const std::string_view local = LocalName(rawName);
    const std::size_t depth = stack_.size();
    if (depth >= kMaxXmlDepth) {
      Abort("xml: element " + std::string(local) + " is nested deeper than " + std::to_string(kMaxXmlDepth) +
            " levels");
      return;
    }
    if (depth < incidentPath_.size() && local != incidentPath_[depth]) {
      Abort("unexpected xml element: " + std::string(local) + " (expected: " + incidentPath_[depth] + ")");
      return;
    }
    Node n;
    n.name = paths_.Name(local);
    n.runMark = runs_.size();
    n.charMark = chars_.size();
    if (n.name == incidentName_) ++openIncidents_;
    nodes_.push_back(n);
    stack_.push_back(std::uint32_t(nodes_.size() - 1));
  }

  void End() {
    if (failure_) return;
    FlushRun();
    const std::uint32_t idx = stack_.back();
    stack_.pop_back();
    FinishText(idx);
    if (nodes_[idx].name == incidentName_) {
      // An incident inside another one is an incident of its own, never a child.
      --openIncidents_;
      ++incidents_;
      ProcessIncident(idx);
      Truncate(idx);
      return;
    }
    if (openIncidents_ > 0 && !stack_.empty()) {
      Node& parent = nodes_[stack_.back()];
      if (parent.lastChild == kNone) {
        parent.firstChild = idx;
      } else {
        nodes_[parent.lastChild].next = idx;
      }
      parent.lastChild = idx;
      return;
    }
    // Outside every incident nothing reads this element again.
    Truncate(idx);
  }

  void Truncate(std::uint32_t idx) {
    const Node& n = nodes_[idx];
    runs_.resize(n.runMark);
    chars_.resize(n.charMark);
    nodes_.resize(idx);
  }

  // A run of text goes straight to the end of chars_, trimmed once it ends.
  void AddText(std::string_view t) {
    if (stack_.empty()) return;
    if (!runOpen_) {
      // Leading white space goes in the trim anyway, and most runs between
      // elements are nothing else.
      std::size_t i = 0;
      while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\t' || t[i] == '\r')) ++i;
      if (i == t.size()) return;
      t.remove_prefix(i);
      runOpen_ = true;
      runStart_ = chars_.size();
    }
    chars_.append(t);
  }

  void FlushRun() {
    if (!runOpen_) return;
    runOpen_ = false;
    const std::string_view run(chars_.data() + runStart_, chars_.size() - runStart_);
    const std::string_view t = TrimSpaceView(run);
    if (t.empty()) {
      chars_.resize(runStart_);
      return;
    }
    const std::size_t off = runStart_ + std::size_t(t.data() - run.data());
    chars_.resize(off + t.size());
    Node& n = nodes_[stack_.back()];
    runs_.push_back(TextRun{off, t.size(), kNone});
    const auto r = std::uint32_t(runs_.size() - 1);
    if (n.lastRun == kNone) {
      n.firstRun = r;
    } else {
      runs_[n.lastRun].next = r;
    }
    n.lastRun = r;
  }

  // The element's own text: its trimmed runs joined by one blank.
  void FinishText(std::uint32_t idx) {
    Node& n = nodes_[idx];
    if (n.firstRun == kNone) return;
    if (n.firstRun == n.lastRun) {
      n.textOff = runs_[n.firstRun].off;
      n.textLen = runs_[n.firstRun].len;
      return;
    }
    std::size_t joined = 0;
    for (std::uint32_t r = n.firstRun; r != kNone; r = runs_[r].next) joined += runs_[r].len + 1;
    chars_.reserve(chars_.size() + joined);  // the runs are copied from chars_ itself
    const std::size_t off = chars_.size();
    for (std::uint32_t r = n.firstRun; r != kNone; r = runs_[r].next) {
      if (chars_.size() > off) chars_.push_back(' ');
      chars_.append(chars_.data() + runs_[r].off, runs_[r].len);
    }
    n.textOff = off;
    n.textLen = chars_.size() - off;
  }

  Error Parse(ByteSource& file, const std::string& fileName);
  void ProcessIncident(std::uint32_t incident);
  void Deliver(std::size_t incidentBytes);
  void NewBatch();
  void Send(RawCadBatch& batch);
  void FlushHeld();

  const ParserImpl& parser_;
  BatchQueue& queue_;
  ParseStats& stats_;
  XML_Parser xml_ = nullptr;
  Error failure_;

  detail::XmlPaths paths_;

  std::vector<std::string> incidentPath_;
  std::uint32_t incidentName_ = kNone;
  std::size_t incidentDepth_ = 0;
  // Per mapping: its names, its full path id, and the path id of each prefix.
  std::vector<std::uint32_t> mappingNames_[kMappingCount];
  std::vector<std::uint32_t> prefixPath_[kMappingCount];
  std::uint32_t mappingPath_[kMappingCount];

  std::vector<Node> nodes_;
  std::vector<TextRun> runs_;
  std::string chars_;
  std::vector<std::uint32_t> stack_;
  int openIncidents_ = 0;
  std::uint64_t incidents_ = 0;
  bool runOpen_ = false;  // a text run is being read, from chars_[runStart_] on
  std::size_t runStart_ = 0;

  // Per-incident scratch.
  std::vector<Group> groups_;
  std::size_t groupCount_ = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> singles_;  // path, node
  std::vector<std::pair<std::uint32_t, std::uint32_t>> walk_;     // node, path
  std::vector<std::pair<std::uint32_t, std::uint32_t>> flat_;     // path, node with text

  // The batch being filled, and how many incidents it holds.
  RawCadBatch batch_;
  bool batchOpen_ = false;  // made for the next incident (else made when one comes)
  bool batchHuge_ = false;  // taking its memory in huge pieces
  std::size_t batchIncidents_ = 0;
  // Held events until the file proves well-formed (batch_ among them).
  // The bounds on held events and on one incident's rows count each incident
  // as a batch of its own would hold it (detail::OwnBatchBytes), so where a
  // file starts streaming and which row trips the incident bound do not
  // depend on how incidents share batches.
  std::vector<RawCadBatch> held_;
  std::size_t heldBytes_ = 0;
  bool streaming_ = false;

  detail::XmlRow row_{paths_, mappingPath_};
};

void XmlDispatchReader::NewBatch() {
  batch_ = RawCadBatch();
  batchHuge_ = !streaming_ && !held_.empty();
  if (batchHuge_) {
    batch_.Reserve(kHugeBatchEvents);
    batch_.ReserveParts(kHugeBatchEvents);  // a part holds at least one event
    batch_.FixTextBlocks(kHugePiece);
  } else {
    batch_.Reserve(kIncidentsPerBatch);
    batch_.ReserveText(kBatchFirstText);
  }
  batchIncidents_ = 0;
  batchOpen_ = true;
}

void XmlDispatchReader::Deliver(std::size_t incidentBytes) {
  batch_.EndPart();
  ++batchIncidents_;
  heldBytes_ += incidentBytes;
  if (streaming_) {
    if (batchIncidents_ >= kIncidentsPerBatch || batch_.Bytes() >= kBatchBytes) FlushHeld();
    return;
  }
  if (heldBytes_ > parser_.Limits().xmlHoldBytes) {
    // Too much to hold: from here on a later fault no longer takes back what
    // was sent, but memory stays bounded.
    streaming_ = true;
    FlushHeld();
    return;
  }
  // A huge batch stops short of its events' capacity: most incidents then
  // fit, and one that does not only makes the list grow.
  const bool full = batchHuge_
                        ? batch_.size() + kIncidentsPerBatch > kHugeBatchEvents || batch_.Bytes() >= kHugeBatchBytes
                        : batchIncidents_ >= kIncidentsPerBatch || batch_.Bytes() >= kBatchBytes;
  if (full) {
    held_.push_back(std::move(batch_));
    batchOpen_ = false;
  }
}

void XmlDispatchReader::Send(RawCadBatch& batch) {
  ++stats_.batches;
  queue_.Send(std::move(batch));
}

void XmlDispatchReader::FlushHeld() {
  for (auto& b : held_) Send(b);
  held_.clear();
  if (!batch_.empty()) {
    Send(batch_);
    batchOpen_ = false;
  }
  heldBytes_ = 0;
}

void XmlDispatchReader::ProcessIncident(std::uint32_t incident) {
  // collectMappings: follow each mapping below the incident; a name met more
  // than once makes a group, a unique leaf a single value.
  groupCount_ = 0;
  singles_.clear();
  for (std::size_t m = 0; m < kMappingCount; ++m) {
    const auto& names = mappingNames_[m];
    std::uint32_t cur = incident;
    for (std::size_t j = incidentDepth_; j < names.size(); ++j) {
      std::uint32_t first = kNone;
      std::size_t count = 0;
      for (std::uint32_t c = nodes_[cur].firstChild; c != kNone; c = nodes_[c].next) {
        if (nodes_[c].name != names[j]) continue;
        if (count++ == 0) first = c;
      }
      if (count == 0) break;
      if (count > 1) {
        const std::uint32_t key = prefixPath_[m][j];
        const bool known = std::any_of(groups_.begin(), groups_.begin() + long(groupCount_),
                                       [&](const Group& g) { return g.path == key; });
        if (!known) {
          if (groupCount_ == groups_.size()) groups_.emplace_back();
          Group& g = groups_[groupCount_++];  // reused with its list's memory
          g.path = key;
          g.elems.clear();
          for (std::uint32_t c = nodes_[cur].firstChild; c != kNone; c = nodes_[c].next)
            if (nodes_[c].name == names[j]) g.elems.push_back(c);
        }
        break;
      }
      cur = first;
      if (j + 1 == names.size()) {
        const std::uint32_t key = mappingPath_[m];
        const bool known = std::any_of(singles_.begin(), singles_.end(), [&](const auto& s) { return s.first == key; });
        if (!known) singles_.emplace_back(key, cur);
      }
    }
  }

  // estimateGroupCombinations
  std::uint64_t combos = 1;
  for (std::size_t gi = 0; gi < groupCount_; ++gi) {
    const Group& g = groups_[gi];
    combos *= g.elems.size();
    if (combos > kMaxCombinations) {
      log::Error("skipping incident due to too many combinations",
                 Error("too many combinations (" + std::to_string(combos) + "), limit is " +
                       std::to_string(kMaxCombinations)));
      return;
    }
  }

  // flattenChildren, once per group element: its own text, then the texts
  // below it breadth first, each under its element path.
  flat_.clear();
  for (std::size_t gi = 0; gi < groupCount_; ++gi) {
    Group& g = groups_[gi];
    g.spans.clear();
    for (const std::uint32_t elem : g.elems) {
      g.spans.push_back(std::uint32_t(flat_.size()));
      if (nodes_[elem].textLen > 0) flat_.emplace_back(g.path, elem);
      walk_.clear();
      walk_.emplace_back(elem, g.path);
      for (std::size_t head = 0; head < walk_.size(); ++head) {
        const auto [node, path] = walk_[head];
        for (std::uint32_t c = nodes_[node].firstChild; c != kNone; c = nodes_[c].next) {
          const std::uint32_t key = paths_.Path(path, nodes_[c].name);
          if (nodes_[c].textLen > 0) flat_.emplace_back(key, c);
          if (nodes_[c].firstChild != kNone) walk_.emplace_back(c, key);
        }
      }
    }
    g.spans.push_back(std::uint32_t(flat_.size()));
  }

  // expandCombinations: a mixed-radix count over the groups, the first group
  // changing fastest; each chosen element brings its texts.
  if (!batchOpen_) NewBatch();
  const std::size_t first = batch_.size();
  detail::OwnBatchBytes bytes(combos);
  detail::XmlRow& row = row_;
  const std::size_t maxBytes = parser_.Limits().xmlIncidentBytes;
  for (std::uint64_t k = 0; k < combos; ++k) {
    row.Clear();
    for (const auto& [path, node] : singles_) row.Set(path, Text(node));
    std::uint64_t r = k;
    for (std::size_t gi = 0; gi < groupCount_; ++gi) {
      const Group& g = groups_[gi];
      const std::size_t chosen = std::size_t(r % g.elems.size());
      r /= g.elems.size();
      for (std::uint32_t i = g.spans[chosen]; i < g.spans[chosen + 1]; ++i)
        row.Set(flat_[i].first, Text(flat_[i].second));
    }
    row.Sort();
    // Every row copies all texts below its chosen elements: what an incident
    // builds is bounded in bytes as well as in rows.
    const std::size_t bound = row.JsonBound();
    if (bytes.Total() + bound > maxBytes) {
      batch_.Truncate(first);
      const std::string limit =
          maxBytes % (1u << 20) == 0 ? std::to_string(maxBytes >> 20) + " MiB" : std::to_string(maxBytes) + " bytes";
      Abort("xml: incident " + std::to_string(incidents_) + " makes more than " + limit + " of dispatch rows (" +
            std::to_string(k) + " of " + std::to_string(combos) + " rows built)");
      return;
    }
    if (Error err = parser_.createRawCadEvent(row, batch_)) {
      log::Error("failed to create raw cad event from xml", err);
      ++stats_.rowsRejected;
      continue;
    }
    bytes.Add(batch_.back(), bound);
    ++stats_.records;
  }
  if (batch_.size() > first) Deliver(bytes.Total());
}

Error XmlDispatchReader::Parse(ByteSource& file, const std::string& fileName) {
  auto incidentPath = commonIncidentPath(parser_.config().GetCadMappings());
  if (!incidentPath) return incidentPath.error();
  incidentPath_ = std::move(*incidentPath);
  incidentDepth_ = incidentPath_.size();
  incidentName_ = paths_.Name(incidentPath_.back());
  const auto mappings = parser_.config().GetCadMappings();
  for (std::size_t m = 0; m < kMappingCount; ++m) {
    std::uint32_t path = kNone;
    for (const std::string& name : SplitElementPath(mappings[m])) {
      const std::uint32_t id = paths_.Name(name);
      path = paths_.Path(path, id);
      mappingNames_[m].push_back(id);
      prefixPath_[m].push_back(path);
    }
    // A mapping that is the incident path itself names no value.
    mappingPath_[m] = mappingNames_[m].size() > incidentDepth_ ? path : kNone;
  }

  // Forced to UTF-8: a declaration of another encoding is refused below, and
  // no DTD is read, so entities cannot be declared, expanded or fetched.
  xml_ = XML_ParserCreate("UTF-8");
  if (!xml_) return Error("xml: out of memory");
  XML_SetUserData(xml_, this);
  XML_SetElementHandler(xml_, OnStart, OnEnd);
  XML_SetCharacterDataHandler(xml_, OnText);
  XML_SetCommentHandler(xml_, OnComment);
  XML_SetProcessingInstructionHandler(xml_, OnPi);
  XML_SetCdataSectionHandler(xml_, OnMarkup, OnMarkup);
  XML_SetXmlDeclHandler(xml_, OnXmlDecl);
  XML_SetEntityDeclHandler(xml_, OnEntityDecl);
  XML_SetSkippedEntityHandler(xml_, OnSkippedEntity);
  XML_SetExternalEntityRefHandler(xml_, OnExternalEntity);
  XML_SetParamEntityParsing(xml_, XML_PARAM_ENTITY_PARSING_NEVER);

  // Read straight into expat's own buffer: no copy, and no large buffer to
  // allocate and clear for every file, most of which are small.
  const std::size_t bufSize = std::clamp<std::size_t>(parser_.Limits().readBufferSize, 16, 64 * 1024);
  bool first = true;
  for (;;) {
    char* buf = static_cast<char*>(XML_GetBuffer(xml_, int(bufSize)));
    if (!buf) return Error("xml: out of memory");
    std::size_t have = 0;
    bool eof = false;
    // The first call gets at least two bytes, enough to spot a UTF-16 byte-order mark.
    do {
      auto got = file.Read(buf + have, bufSize - have);
      if (!got) return got.error();
      if (*got == 0) {
        eof = true;
        break;
      }
      have += *got;
    } while (first && have < 2);
    if (first && have >= 2) {
      const auto b0 = static_cast<unsigned char>(buf[0]), b1 = static_cast<unsigned char>(buf[1]);
      if ((b0 == 0xFE && b1 == 0xFF) || (b0 == 0xFF && b1 == 0xFE))
        return Error("xml: UTF-16 document; only UTF-8 is supported");
    }
    first = false;
    if (XML_ParseBuffer(xml_, int(have), eof ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
      if (failure_) return failure_;
      return Error("XML syntax error on line " + std::to_string(XML_GetCurrentLineNumber(xml_)) + ", column " +
                   std::to_string(XML_GetCurrentColumnNumber(xml_) + 1) + ": " +
                   XML_ErrorString(XML_GetErrorCode(xml_)));
    }
    if (failure_) return failure_;
    if (eof) break;
  }
  if (incidents_ == 0) log::Info("no incidents found in xml: " + fileName);
  FlushHeld();
  return {};
}

}  // namespace

Error ParserImpl::parseXml(ByteSource& file, const std::string& fileName, BatchQueue& queue, ParseStats& stats) const {
  XmlDispatchReader reader(*this, queue, stats);
  return reader.Run(file, fileName);
}

}  // namespace olvaris::cad
