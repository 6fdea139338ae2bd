// The XML template of the settings page: which elements a CAD system's XML
// files have, for mapping the six dispatch fields.
#include <expat.h>

#include <memory>
#include <set>
#include <string>

#include "internal/graphql/resolvers/resolver_detail.h"
#include "internal/utils/json.h"
#include "internal/utils/strings.h"

namespace olvaris::graphql::detail {

namespace {

// Several top-level elements are accepted, so the content is read inside a
// wrapper element of our own, which is not listed.
constexpr std::string_view kWrapperOpen = "<olvaris-template>";
constexpr std::string_view kWrapperClose = "</olvaris-template>";

struct Reader {
  XML_Parser parser = nullptr;
  std::string refused;  // why reading was stopped by a handler
  int depth = 0;        // 1 inside the wrapper
  int counter = 1;
  std::vector<std::string> ids, names;
  std::set<std::string> paths;
  std::vector<XmlElement> elements;

  void Refuse(std::string why) {
    if (refused.empty()) refused = std::move(why);
    XML_StopParser(parser, XML_FALSE);
  }
};

// The local name: a prefix before the first colon is dropped.
std::string LocalName(std::string_view qname) {
  const auto colon = qname.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= qname.size()) return std::string(qname);
  return std::string(qname.substr(colon + 1));
}

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char**) {
  auto* r = static_cast<Reader*>(data);
  if (r->depth++ == 0) return;  // the wrapper
  const std::string local = LocalName(name);
  XmlElement e;
  e.ID = local + "-" + std::to_string(r->counter++);
  e.Name = local;
  // Paths are of names, so an element under a repeated element is matched
  // against the children listed for the first one.
  e.Path = getElementPath(r->names) + ">" + local;
  if (!r->ids.empty()) e.ParentID = r->ids.back();
  r->ids.push_back(e.ID);
  r->names.push_back(local);
  if (r->paths.insert(e.Path).second) r->elements.push_back(std::move(e));
}

void XMLCALL OnEnd(void* data, const XML_Char*) {
  auto* r = static_cast<Reader*>(data);
  if (--r->depth == 0) return;
  if (!r->ids.empty()) {
    r->ids.pop_back();
    r->names.pop_back();
  }
}

void XMLCALL OnXmlDecl(void* data, const XML_Char*, const XML_Char* encoding, int) {
  auto* r = static_cast<Reader*>(data);
  if (encoding != nullptr && !utils::json::EqualFold(encoding, "utf-8"))
    r->Refuse(std::string("encoding \"") + encoding + "\" declared but only UTF-8 is read");
}

void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<Reader*>(data)->Refuse("document type declarations are not accepted");
}

void XMLCALL OnEntityDecl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                          const XML_Char*, const XML_Char*) {
  static_cast<Reader*>(data)->Refuse("entity declarations are not accepted");
}

}  // namespace

std::string getElementPath(const std::vector<std::string>& enclosingNames) { return utils::Join(enclosingNames, ">"); }

utils::Result<std::vector<XmlElement>> ReadXmlElements(std::string_view content) {
  // An XML declaration must come first, so the wrapper follows it.
  std::string_view decl;
  std::string_view body = content;
  std::string_view start = content;
  if (start.substr(0, 3) == "\xEF\xBB\xBF") start.remove_prefix(3);
  const std::string_view trimmed = utils::TrimSpaceView(start);
  if (trimmed.substr(0, 5) == "<?xml" && trimmed.size() > 5 &&
      (trimmed[5] == ' ' || trimmed[5] == '\t' || trimmed[5] == '\r' || trimmed[5] == '\n' || trimmed[5] == '?')) {
    const auto end = trimmed.find("?>");
    if (end != std::string_view::npos) {
      decl = trimmed.substr(0, end + 2);
      body = trimmed.substr(end + 2);
    }
  }

  Reader r;
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr),
                                                                                       &XML_ParserFree);
  if (!parser) return utils::Error("cannot create an XML parser");
  r.parser = parser.get();
  XML_SetUserData(r.parser, &r);
  XML_SetElementHandler(r.parser, OnStart, OnEnd);
  XML_SetXmlDeclHandler(r.parser, OnXmlDecl);
  XML_SetStartDoctypeDeclHandler(r.parser, OnDoctype);
  XML_SetEntityDeclHandler(r.parser, OnEntityDecl);
  XML_SetParamEntityParsing(r.parser, XML_PARAM_ENTITY_PARSING_NEVER);

  auto feed = [&](std::string_view part, bool last) {
    constexpr std::size_t kChunk = 1 << 20;
    do {
      const std::string_view piece = part.substr(0, kChunk);
      part.remove_prefix(piece.size());
      const bool final = last && part.empty();
      if (XML_Parse(r.parser, piece.data(), static_cast<int>(piece.size()), final ? XML_TRUE : XML_FALSE) !=
          XML_STATUS_OK)
        return false;
    } while (!part.empty());
    return true;
  };
  const bool ok = feed(decl, false) && feed(kWrapperOpen, false) && feed(body, false) && feed(kWrapperClose, true);
  if (!ok) {
    if (!r.refused.empty()) return utils::Error(r.refused);
    return utils::Error(std::string(XML_ErrorString(XML_GetErrorCode(r.parser))) + " at line " +
                        std::to_string(XML_GetCurrentLineNumber(r.parser)));
  }
  return std::move(r.elements);
}

}  // namespace olvaris::graphql::detail
