// What a prepared document holds on the heap, from the capacities of its
// containers and strings plus a malloc header per block. An estimate, kept
// for the operation cache's byte budget; it walks the tree once.
#include <algorithm>

#include "internal/gqlengine/validate.h"

namespace olvaris::gqlengine {
namespace {

constexpr std::size_t kBlockOverhead = 16;  // malloc's header and rounding, per heap block

std::size_t Heap(const std::string& s) {
  return s.capacity() > std::string().capacity() ? s.capacity() + 1 + kBlockOverhead : 0;
}

template <class T>
std::size_t Heap(const std::vector<T>& v) {
  return v.capacity() ? v.capacity() * sizeof(T) + kBlockOverhead : 0;
}

std::size_t Bytes(const ast::Value& v);
std::size_t Bytes(const std::vector<ast::Directive>& ds);

std::size_t Bytes(const std::vector<ast::Argument>& args) {
  std::size_t n = Heap(args);
  for (const auto& a : args) n += Bytes(a.value);
  return n;
}

std::size_t Bytes(const ast::Value& v) {
  std::size_t n = Heap(v.text) + Heap(v.list) + Heap(v.fields);
  for (const auto& e : v.list) n += Bytes(e);
  for (const auto& f : v.fields) n += Bytes(f.value);
  return n;
}

std::size_t Bytes(const std::vector<ast::Directive>& ds) {
  std::size_t n = Heap(ds);
  for (const auto& d : ds) n += Bytes(d.arguments);
  return n;
}

std::size_t Bytes(const ast::Type& t) {
  std::size_t n = 0;
  for (const ast::Type* p = t.of.get(); p != nullptr; p = p->of.get()) n += sizeof(ast::Type) + kBlockOverhead;
  return n;
}

std::size_t Bytes(const ast::SelectionSet& set) {
  std::size_t n = Heap(set.selections);
  for (const auto& s : set.selections) n += Bytes(s.arguments) + Bytes(s.directives) + Bytes(s.selectionSet);
  return n;
}

std::size_t Bytes(const std::vector<ast::InputValueDefinition>& vs) {
  std::size_t n = Heap(vs);
  for (const auto& v : vs) n += Heap(v.description) + Bytes(v.type) + Bytes(v.defaultValue) + Bytes(v.directives);
  return n;
}

std::size_t Bytes(const ast::Definition& d) {
  std::size_t n = Heap(d.description) + Bytes(d.selectionSet) + Bytes(d.directives) + Heap(d.interfaces) +
                  Heap(d.unionMembers) + Heap(d.rootTypes) + Heap(d.locations) + Bytes(d.inputFields) +
                  Heap(d.variables) + Heap(d.fields) + Heap(d.enumValues);
  for (const auto& v : d.variables) n += Bytes(v.type) + Bytes(v.defaultValue) + Bytes(v.directives);
  for (const auto& f : d.fields) n += Heap(f.description) + Bytes(f.arguments) + Bytes(f.type) + Bytes(f.directives);
  for (const auto& e : d.enumValues) n += Heap(e.description) + Bytes(e.directives);
  return n;
}

// A hash map's node per entry and its bucket array.
template <class Map>
std::size_t HashBytes(const Map& m) {
  return m.size() * (sizeof(typename Map::value_type) + sizeof(void*) + sizeof(std::size_t) + kBlockOverhead) +
         m.bucket_count() * sizeof(void*) + kBlockOverhead;
}

}  // namespace

std::size_t DocumentBytes(const PreparedDocument& pd) {
  std::size_t n = sizeof(PreparedDocument) + HashBytes(pd.fragments) + Heap(pd.operations) +
                  HashBytes(pd.variableTypes) + pd.refs.size() * sizeof(TypeRef);
  if (const ast::Document* doc = pd.doc.get()) {
    n += sizeof(ast::Document) + Heap(doc->sourceName) + Heap(doc->definitions);
    for (const auto& d : doc->definitions) n += Bytes(d);
    if (doc->source) {
      const std::string& src = *doc->source;
      n += sizeof(std::string) + Heap(src);
      // The line index that a located error builds later: a start per line
      // and a count per 64 bytes.
      n += (std::size_t(std::count(src.begin(), src.end(), '\n')) + 1) * sizeof(ast::Pos) +
           (src.size() / 64 + 1) * sizeof(std::uint32_t) + 2 * kBlockOverhead;
    }
  }
  return n;
}

}  // namespace olvaris::gqlengine
