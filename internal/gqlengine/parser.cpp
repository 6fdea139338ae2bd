/*
 * Turns GraphQL source text into an ast::Document by recursive descent. DocumentParser keeps one
 * token of lookahead in tok_. Each parse method starts with tok_ on the first token of its
 * construct and returns with tok_ on the token after it. Parse checks the byte limit and UTF-8
 * first, then runs the parser and turns any SyntaxError into a located GqlError. SyntaxError can
 * come from the lexer, the token counter or the depth guard. Names taken with Text and Name are
 * views into the document's own copy of the source. The ast part adds the lazily built LineIndex
 * that answers locations, and printers for values and types.
 */
#include "internal/gqlengine/parser.h"

#include <algorithm>

#include "internal/gqlengine/lexer.h"

namespace olvaris::gqlengine {

namespace {

using namespace ast;

// Renders a token kind for error messages: punctuators in quotes, the other kinds by name. The "?"
// after the switch is reached only for a value outside the enum.
std::string KindDesc(TokenKind k) {
  switch (k) {
    case TokenKind::End:
      return "<EOF>";
    case TokenKind::Bang:
      return "\"!\"";
    case TokenKind::Dollar:
      return "\"$\"";
    case TokenKind::Amp:
      return "\"&\"";
    case TokenKind::ParenL:
      return "\"(\"";
    case TokenKind::ParenR:
      return "\")\"";
    case TokenKind::Spread:
      return "\"...\"";
    case TokenKind::Colon:
      return "\":\"";
    case TokenKind::Equals:
      return "\"=\"";
    case TokenKind::At:
      return "\"@\"";
    case TokenKind::BracketL:
      return "\"[\"";
    case TokenKind::BracketR:
      return "\"]\"";
    case TokenKind::BraceL:
      return "\"{\"";
    case TokenKind::Pipe:
      return "\"|\"";
    case TokenKind::BraceR:
      return "\"}\"";
    case TokenKind::Name:
      return "Name";
    case TokenKind::Int:
      return "Int";
    case TokenKind::Float:
      return "Float";
    case TokenKind::String:
      return "String";
    case TokenKind::BlockString:
      return "BlockString";
  }
  return "?";
}

class DocumentParser {
 public:
  // Reading the first token here means the lexer and the token limit can already throw from the
  // constructor, so callers must build the parser inside their try block.
  DocumentParser(std::string_view src, const ParseOptions& o) : lex_(src), opts_(o) { Advance(); }

  // The do-while requires at least one definition. For empty source tok_ is End, ParseDefinition
  // finds no Name and fails with "Unexpected <EOF>.".
  void ParseDocument(Document& doc) {
    do {
      doc.definitions.push_back(ParseDefinition());
    } while (tok_.kind != TokenKind::End);
  }

 private:
  // ---- tokens
  void Advance() {
    lex_.Next(tok_);
    // Every token read counts, including the first and the End token. With maxTokens 100 the error
    // is raised when the 101st token is read and is placed at its start.
    if (opts_.maxTokens && ++tokens_ > opts_.maxTokens)
      throw SyntaxError{tok_.start, "Document contains more than " + std::to_string(opts_.maxTokens) + " tokens."};
  }
  std::string_view Text() const { return lex_.Text(tok_); }
  // Names and numbers are quoted from the source text. Strings are shown by their unescaped value,
  // cut to its first 40 bytes.
  std::string Desc() const {
    std::string d = KindDesc(tok_.kind);
    if (tok_.kind == TokenKind::Name || tok_.kind == TokenKind::Int || tok_.kind == TokenKind::Float)
      d += " \"" + std::string(Text()) + "\"";
    else if (tok_.kind == TokenKind::String || tok_.kind == TokenKind::BlockString)
      d += " \"" + tok_.value.substr(0, 40) + "\"";
    return d;
  }
  [[noreturn]] void Unexpected() { throw SyntaxError{tok_.start, "Unexpected " + Desc() + "."}; }
  bool Peek(TokenKind k) const { return tok_.kind == k; }
  bool PeekKeyword(std::string_view kw) const { return tok_.kind == TokenKind::Name && Text() == kw; }
  // Consumes the current token only when it has kind k, and reports whether it did.
  bool Skip(TokenKind k) {
    if (tok_.kind != k) return false;
    Advance();
    return true;
  }
  // Returns the start of the consumed token, so callers can record the position of a construct
  // while stepping past its opening punctuator.
  Pos Expect(TokenKind k) {
    if (tok_.kind != k) throw SyntaxError{tok_.start, "Expected " + KindDesc(k) + ", found " + Desc() + "."};
    Pos p = tok_.start;
    Advance();
    return p;
  }
  void ExpectKeyword(std::string_view kw) {
    if (!PeekKeyword(kw)) throw SyntaxError{tok_.start, "Expected \"" + std::string(kw) + "\", found " + Desc() + "."};
    Advance();
  }
  // Takes the view before Advance, because Advance replaces tok_. When pos is given, it receives
  // the name's start offset.
  std::string_view Name(Pos* pos = nullptr) {
    if (tok_.kind != TokenKind::Name) throw SyntaxError{tok_.start, "Expected Name, found " + Desc() + "."};
    if (pos) *pos = tok_.start;
    std::string_view n = Text();
    Advance();
    return n;
  }

  // Counts one nesting level for its lifetime. Selection sets, list and object values, and each
  // level of a type take a level. Going past maxDepth throws with tooDeep set, which Parse copies
  // into ParseResult. For example, with kRequestLimits the 65th nested selection set fails.
  struct DepthGuard {
    DocumentParser& p;
    explicit DepthGuard(DocumentParser& parser) : p(parser) {
      if (p.opts_.maxDepth && ++p.depth_ > p.opts_.maxDepth)
        throw SyntaxError{p.tok_.start,
                          "Document nesting is deeper than the limit of " + std::to_string(p.opts_.maxDepth) + ".",
                          true};
    }
    ~DepthGuard() { --p.depth_; }
  };

  // ---- definitions
  Definition ParseDefinition() {
    if (Peek(TokenKind::BraceL)) return ParseOperation();
    bool hasDesc = Peek(TokenKind::String) || Peek(TokenKind::BlockString);
    std::string desc;
    if (hasDesc) {
      desc = tok_.value;
      Advance();
    }
    if (tok_.kind != TokenKind::Name) Unexpected();
    std::string_view kw = Text();
    if (!hasDesc) {
      if (kw == "query" || kw == "mutation" || kw == "subscription") return ParseOperation();
      if (kw == "fragment") return ParseFragment();
      if (kw == "extend") return ParseExtension();
    }
    // tok_ is still on the keyword; ParseTypeSystemDefinition consumes it.
    Definition d = ParseTypeSystemDefinition(kw);
    d.description = std::move(desc);
    return d;
  }

  // Maps the current token's text to an operation type and consumes it. Any other word raises
  // Unexpected.
  OperationType ParseOperationType() {
    std::string_view kw = Text();
    OperationType t;
    if (kw == "query")
      t = OperationType::Query;
    else if (kw == "mutation")
      t = OperationType::Mutation;
    else if (kw == "subscription")
      t = OperationType::Subscription;
    else
      Unexpected();
    Advance();
    return t;
  }

  // A shorthand operation keeps the default operation type and has no name, variables or
  // directives. Otherwise a variable list, once opened, needs at least one variable: "()" fails at
  // the Expect for "$".
  Definition ParseOperation() {
    Definition d;
    d.kind = DefinitionKind::Operation;
    d.pos = tok_.start;
    if (Peek(TokenKind::BraceL)) {
      d.selectionSet = ParseSelectionSet();
      return d;
    }
    d.operation = ParseOperationType();
    if (Peek(TokenKind::Name)) d.name = Name();
    if (Peek(TokenKind::ParenL)) {
      Advance();
      do {
        VariableDefinition v;
        v.pos = Expect(TokenKind::Dollar);
        v.name = Name();
        Expect(TokenKind::Colon);
        v.type = ParseType();
        if (Skip(TokenKind::Equals)) {
          v.hasDefault = true;
          // Defaults and variable directives are parsed as constants, so a "$" inside them is a
          // syntax error.
          v.defaultValue = ParseValue(true);
        }
        v.directives = ParseDirectives(true);
        d.variables.push_back(std::move(v));
      } while (!Skip(TokenKind::ParenR));
    }
    d.directives = ParseDirectives(false);
    d.selectionSet = ParseSelectionSet();
    return d;
  }

  // "on" is refused as a fragment name before it is read, so "fragment on on T" fails at the first
  // "on".
  Definition ParseFragment() {
    Definition d;
    d.kind = DefinitionKind::Fragment;
    d.pos = tok_.start;
    ExpectKeyword("fragment");
    if (PeekKeyword("on")) Unexpected();
    d.name = Name();
    ExpectKeyword("on");
    d.typeCondition = Name();
    d.directives = ParseDirectives(false);
    d.selectionSet = ParseSelectionSet();
    return d;
  }

  // The depth guard is taken before "{" is consumed. The do-while requires at least one selection,
  // so "{ }" fails with Expected Name, found "}".
  SelectionSet ParseSelectionSet() {
    DepthGuard g(*this);
    SelectionSet s;
    s.present = true;
    s.pos = Expect(TokenKind::BraceL);
    do {
      s.selections.push_back(ParseSelection());
    } while (!Skip(TokenKind::BraceR));
    return s;
  }

  // After "...", a Name other than "on" is a fragment spread. Anything else is an inline fragment
  // whose type condition is optional, as in "... @include(if: true) { b }".
  Selection ParseSelection() {
    Selection s;
    s.pos = tok_.start;
    if (Skip(TokenKind::Spread)) {
      if (Peek(TokenKind::Name) && !PeekKeyword("on")) {
        s.kind = Selection::FragmentSpread;
        s.name = Name();
        s.directives = ParseDirectives(false);
        return s;
      }
      s.kind = Selection::InlineFragment;
      if (PeekKeyword("on")) {
        Advance();
        s.typeCondition = Name();
      }
      s.directives = ParseDirectives(false);
      s.selectionSet = ParseSelectionSet();
      return s;
    }
    s.kind = Selection::Field;
    s.name = Name();
    // In "x: a" the first name becomes the alias and the second the field name.
    if (Skip(TokenKind::Colon)) {
      s.alias = s.name;
      s.name = Name();
    }
    if (Peek(TokenKind::ParenL)) s.arguments = ParseArguments(false);
    s.directives = ParseDirectives(false);
    // Without a following "{" the field keeps its selectionSet as constructed.
    if (Peek(TokenKind::BraceL)) s.selectionSet = ParseSelectionSet();
    return s;
  }

  // At least one argument is required, so "a()" fails with Expected Name, found ")".
  std::vector<Argument> ParseArguments(bool isConst) {
    std::vector<Argument> args;
    Expect(TokenKind::ParenL);
    do {
      Argument a;
      a.name = Name(&a.pos);
      Expect(TokenKind::Colon);
      a.value = ParseValue(isConst);
      args.push_back(std::move(a));
    } while (!Skip(TokenKind::ParenR));
    return args;
  }

  // Reads zero or more directives; isConst is passed on to their argument values.
  std::vector<Directive> ParseDirectives(bool isConst) {
    std::vector<Directive> ds;
    while (Peek(TokenKind::At)) {
      Directive d;
      d.pos = tok_.start;
      Advance();
      d.name = Name();
      if (Peek(TokenKind::ParenL)) d.arguments = ParseArguments(isConst);
      ds.push_back(std::move(d));
    }
    return ds;
  }

  // Unlike selection sets, lists and objects may be empty, as in "[]" or "{}". Only list and
  // object values take a depth level.
  Value ParseValue(bool isConst) {
    Value v;
    v.pos = tok_.start;
    switch (tok_.kind) {
      case TokenKind::BracketL: {
        DepthGuard g(*this);
        Advance();
        v.kind = ValueKind::List;
        while (!Skip(TokenKind::BracketR)) v.list.push_back(ParseValue(isConst));
        return v;
      }
      case TokenKind::BraceL: {
        DepthGuard g(*this);
        Advance();
        v.kind = ValueKind::Object;
        while (!Skip(TokenKind::BraceR)) {
          ObjectField f;
          f.name = Name(&f.pos);
          Expect(TokenKind::Colon);
          f.value = ParseValue(isConst);
          v.fields.push_back(std::move(f));
        }
        return v;
      }
      case TokenKind::Int:
      case TokenKind::Float:
        v.kind = tok_.kind == TokenKind::Int ? ValueKind::Int : ValueKind::Float;
        v.text = std::string(Text());
        Advance();
        return v;
      case TokenKind::String:
      case TokenKind::BlockString:
        v.kind = ValueKind::String;
        v.block = tok_.kind == TokenKind::BlockString;
        // The unescaped text is moved out of tok_ before Advance overwrites the token.
        v.text = std::move(tok_.value);
        Advance();
        return v;
      case TokenKind::Name: {
        std::string_view n = Text();
        // The words true, false and null become their own kinds; any other name is an enum value.
        if (n == "true" || n == "false") {
          v.kind = ValueKind::Boolean;
          v.boolean = n == "true";
        } else if (n == "null") {
          v.kind = ValueKind::Null;
        } else {
          v.kind = ValueKind::Enum;
          v.text = std::string(n);
        }
        Advance();
        return v;
      }
      case TokenKind::Dollar:
        // The error is placed at the "$" and quotes the following name when there is one.
        if (isConst) {
          Advance();
          std::string n = Peek(TokenKind::Name) ? std::string(Text()) : std::string();
          throw SyntaxError{v.pos, "Unexpected variable \"$" + n + "\" in constant value."};
        }
        Advance();
        v.kind = ValueKind::Variable;
        v.text = std::string(Name());
        return v;
      default:
        Unexpected();
    }
  }

  // Each level of a type takes a depth level. A "!" wraps the type just read in a NonNull node at
  // the same position. For example "[Int!]!" becomes NonNull(List(NonNull(Named Int))). Only one
  // "!" is taken per level, so a second "!" is left for the caller.
  Type ParseType() {
    DepthGuard g(*this);
    Type t;
    t.pos = tok_.start;
    if (Skip(TokenKind::BracketL)) {
      t.kind = Type::List;
      t.of = std::make_unique<Type>(ParseType());
      Expect(TokenKind::BracketR);
    } else {
      t.kind = Type::Named;
      t.name = Name();
    }
    if (Peek(TokenKind::Bang)) {
      Advance();
      Type nn;
      nn.kind = Type::NonNull;
      nn.pos = t.pos;
      nn.of = std::make_unique<Type>(std::move(t));
      return nn;
    }
    return t;
  }

  // ---- type system
  Definition ParseTypeSystemDefinition(std::string_view kw) {
    Definition d;
    d.pos = tok_.start;
    if (kw == "schema") {
      Advance();
      d.kind = DefinitionKind::Schema;
      d.directives = ParseDirectives(true);
      ParseRootTypes(d, true);
    } else if (kw == "scalar") {
      Advance();
      d.kind = DefinitionKind::Scalar;
      d.name = Name();
      d.directives = ParseDirectives(true);
    } else if (kw == "type" || kw == "interface") {
      Advance();
      d.kind = kw == "type" ? DefinitionKind::Object : DefinitionKind::Interface;
      d.name = Name();
      ParseImplements(d);
      d.directives = ParseDirectives(true);
      if (Peek(TokenKind::BraceL)) ParseFieldsDefinition(d);
    } else if (kw == "union") {
      Advance();
      d.kind = DefinitionKind::Union;
      d.name = Name();
      d.directives = ParseDirectives(true);
      if (Skip(TokenKind::Equals)) {
        // A leading "|" before the first union member is allowed, as in "union U = | X | Y".
        Skip(TokenKind::Pipe);
        do {
          d.unionMembers.push_back(Name());
        } while (Skip(TokenKind::Pipe));
      }
    } else if (kw == "enum") {
      Advance();
      d.kind = DefinitionKind::Enum;
      d.name = Name();
      d.directives = ParseDirectives(true);
      if (Peek(TokenKind::BraceL)) {
        Advance();
        do {
          EnumValueDefinition e;
          e.description = ParseDescription();
          e.pos = tok_.start;
          // Enum values may not be named true, false or null, because those words are read as
          // other value kinds.
          if (PeekKeyword("true") || PeekKeyword("false") || PeekKeyword("null"))
            throw SyntaxError{tok_.start,
                              "Name \"" + std::string(Text()) + "\" is reserved and cannot be used for an enum value."};
          e.name = Name();
          e.directives = ParseDirectives(true);
          d.enumValues.push_back(std::move(e));
        } while (!Skip(TokenKind::BraceR));
      }
    } else if (kw == "input") {
      Advance();
      d.kind = DefinitionKind::InputObject;
      d.name = Name();
      d.directives = ParseDirectives(true);
      if (Peek(TokenKind::BraceL)) {
        Advance();
        do {
          d.inputFields.push_back(ParseInputValueDefinition());
        } while (!Skip(TokenKind::BraceR));
      }
    } else if (kw == "directive") {
      Advance();
      d.kind = DefinitionKind::Directive;
      Expect(TokenKind::At);
      d.name = Name();
      // The arguments of a directive definition are kept in inputFields.
      if (Peek(TokenKind::ParenL)) d.inputFields = ParseArgumentDefinitions();
      if (PeekKeyword("repeatable")) {
        d.repeatable = true;
        Advance();
      }
      ExpectKeyword("on");
      // The location list takes an optional leading "|" and keeps each location name with its
      // position.
      Skip(TokenKind::Pipe);
      do {
        Pos p;
        std::string_view loc = Name(&p);
        d.locations.emplace_back(loc, p);
      } while (Skip(TokenKind::Pipe));
    } else {
      Unexpected();
    }
    return d;
  }

  // "extend schema" needs directives or root types. The other extendable kinds reuse the
  // definition parser and then need at least one non-empty list. "extend type Q" therefore fails
  // with Unexpected <EOF>. Directives cannot be extended. The position is moved back to the
  // "extend" token.
  Definition ParseExtension() {
    Pos start = tok_.start;
    ExpectKeyword("extend");
    if (tok_.kind != TokenKind::Name) Unexpected();
    std::string_view kw = Text();
    if (kw == "schema") {
      Definition d;
      d.pos = start;
      d.kind = DefinitionKind::Schema;
      d.extension = true;
      Advance();
      d.directives = ParseDirectives(true);
      ParseRootTypes(d, false);
      if (d.directives.empty() && d.rootTypes.empty()) Unexpected();
      return d;
    }
    if (kw != "scalar" && kw != "type" && kw != "interface" && kw != "union" && kw != "enum" && kw != "input")
      Unexpected();
    Definition d = ParseTypeSystemDefinition(kw);
    d.pos = start;
    d.extension = true;
    bool empty = d.directives.empty() && d.interfaces.empty() && d.fields.empty() && d.unionMembers.empty() &&
                 d.enumValues.empty() && d.inputFields.empty();
    if (empty) Unexpected();
    return d;
  }

  // A schema definition requires the "{...}": the Expect produces the "Expected" error. An
  // extension may omit it. Once opened, at least one root type is required, and each entry must
  // start with a Name.
  void ParseRootTypes(Definition& d, bool required) {
    if (!Peek(TokenKind::BraceL)) {
      if (required) Expect(TokenKind::BraceL);
      return;
    }
    Advance();
    do {
      RootOperationType r;
      r.pos = tok_.start;
      if (tok_.kind != TokenKind::Name) Unexpected();
      r.operation = ParseOperationType();
      Expect(TokenKind::Colon);
      r.type = Name();
      d.rootTypes.push_back(r);
    } while (!Skip(TokenKind::BraceR));
  }

  // A leading "&" is allowed before the first interface, as in "implements & A & B".
  void ParseImplements(Definition& d) {
    if (!PeekKeyword("implements")) return;
    Advance();
    Skip(TokenKind::Amp);
    do {
      d.interfaces.push_back(Name());
    } while (Skip(TokenKind::Amp));
  }

  // Returns an empty string both when no description is written and when it is written empty.
  std::string ParseDescription() {
    if (Peek(TokenKind::String) || Peek(TokenKind::BlockString)) {
      std::string s = std::move(tok_.value);
      Advance();
      return s;
    }
    return {};
  }

  // At least one field is required between the braces. Field arguments and their defaults go
  // through ParseInputValueDefinition.
  void ParseFieldsDefinition(Definition& d) {
    Expect(TokenKind::BraceL);
    do {
      FieldDefinition f;
      f.description = ParseDescription();
      f.name = Name(&f.pos);
      if (Peek(TokenKind::ParenL)) f.arguments = ParseArgumentDefinitions();
      Expect(TokenKind::Colon);
      f.type = ParseType();
      f.directives = ParseDirectives(true);
      d.fields.push_back(std::move(f));
    } while (!Skip(TokenKind::BraceR));
  }

  std::vector<InputValueDefinition> ParseArgumentDefinitions() {
    std::vector<InputValueDefinition> v;
    Expect(TokenKind::ParenL);
    do {
      v.push_back(ParseInputValueDefinition());
    } while (!Skip(TokenKind::ParenR));
    return v;
  }

  // Shared by arguments and input fields. The default and the directives are constants.
  InputValueDefinition ParseInputValueDefinition() {
    InputValueDefinition iv;
    iv.description = ParseDescription();
    iv.name = Name(&iv.pos);
    Expect(TokenKind::Colon);
    iv.type = ParseType();
    if (Skip(TokenKind::Equals)) {
      iv.hasDefault = true;
      iv.defaultValue = ParseValue(true);
    }
    iv.directives = ParseDirectives(true);
    return iv;
  }

  Lexer lex_;
  // A reference: the options must outlive the parser. Parse passes its own by-value parameter.
  const ParseOptions& opts_;
  Token tok_;
  // Number of tokens read so far, compared with maxTokens.
  std::size_t tokens_ = 0;
  // Current nesting level, kept by DepthGuard.
  int depth_ = 0;
};

}  // namespace

// The source moves into a shared string owned by the Document, so every view taken by the lexer
// and parser points into storage that lives as long as the document. The fail lambda fills r and
// returns a copy of it. On any error document stays null.
ParseResult Parse(std::string source, std::string sourceName, ParseOptions opts) {
  ParseResult r;
  auto doc = std::make_shared<ast::Document>();
  doc->source = std::make_shared<const std::string>(std::move(source));
  doc->sourceName = std::move(sourceName);
  const std::string& src = *doc->source;
  auto fail = [&](ast::Pos pos, const std::string& msg) {
    GqlError e("Syntax Error: " + msg);
    e.locations.push_back(LocationIn(src, pos));
    r.error = std::move(e);
    return r;
  };
  // The size is checked before the UTF-8 scan, so an oversized input is never scanned. Its error
  // is placed at offset 0.
  if (opts.maxBytes && src.size() > opts.maxBytes)
    return fail(0, "Document is larger than the limit of " + std::to_string(opts.maxBytes) + " bytes.");
  if (auto bad = FindInvalidUtf8(src); bad != std::string_view::npos)
    return fail(ast::Pos(bad), "Invalid UTF-8 byte sequence.");
  try {
    DocumentParser p(src, opts);
    p.ParseDocument(*doc);
  } catch (const SyntaxError& e) {
    r.tooDeep = e.tooDeep;
    return fail(e.pos, e.message);
  }
  r.document = std::move(doc);
  return r;
}

namespace ast {

// The return after the switch is reached only for a value outside the enum.
std::string_view OperationTypeName(OperationType t) {
  switch (t) {
    case OperationType::Query:
      return "query";
    case OperationType::Mutation:
      return "mutation";
    case OperationType::Subscription:
      return "subscription";
  }
  return "query";
}

// Records the start offset of each line. A line ends at "\n", or at a "\r" not followed by "\n",
// so CR LF counts once, at its LF. continuations_[k] holds the number of UTF-8 continuation bytes
// before offset k*kBlock, which lets At count code points without scanning from the start.
LineIndex::LineIndex(std::string_view src) {
  lineStarts_.push_back(0);
  continuations_.reserve(src.size() / kBlock + 1);
  std::uint32_t cont = 0;
  for (std::size_t i = 0; i < src.size(); ++i) {
    if (i % kBlock == 0) continuations_.push_back(cont);
    char c = src[i];
    if (c == '\n' || (c == '\r' && !(i + 1 < src.size() && src[i + 1] == '\n')))
      lineStarts_.push_back(Pos(i + 1));
    else if ((static_cast<unsigned char>(c) & 0xC0) == 0x80)
      ++cont;
  }
  // When the size is a multiple of kBlock, an offset equal to the size needs an entry the loop
  // never pushed. An empty source still gets one entry.
  continuations_.push_back(cont);  // sentinel for an offset at the very end
}

// Offsets past the end are clamped. upper_bound finds the first line start after the offset, and
// its index is the 1-based line number. The column is the number of bytes since the line start,
// less the continuation bytes between them, plus 1. For example, in "{ é }" the byte offset 2
// gives column 2-0-0+1 = 3.
Location LineIndex::At(std::string_view src, Pos pos) const {
  std::size_t end = std::min<std::size_t>(pos, src.size());
  auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), Pos(end));
  std::size_t line = std::size_t(it - lineStarts_.begin());
  std::size_t start = lineStarts_[line - 1];
  // Starts from the sampled count of the block holding x and scans at most kBlock-1 further bytes.
  auto continuationsBefore = [&](std::size_t x) {
    std::size_t n = continuations_[x / kBlock];
    for (std::size_t i = x / kBlock * kBlock; i < x; ++i) n += (static_cast<unsigned char>(src[i]) & 0xC0) == 0x80;
    return n;
  };
  std::size_t column = (end - start) - (continuationsBefore(end) - continuationsBefore(start)) + 1;
  // A "\r" before the offset on the same line can only be the CR of CR LF. For "ab\r\n", offset 3
  // first gets column 4, and this step makes it 3, the same as the CR.
  if (end > start && src[end - 1] == '\r') --column;  // the first half of CR LF is no column
  return {int(line), int(column)};
}

Location Document::LocationOf(Pos pos) const {
  // The index is built once, on the first call, and call_once keeps concurrent first calls from
  // building it twice.
  std::call_once(linesOnce_, [this] { lines_ = LineIndex(*source); });
  return lines_.At(*source, pos);
}

static void PrintString(std::string& out, std::string_view s) {
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out.push_back(char(c));
        }
    }
  }
  out.push_back('"');
}

// Ints, floats and enums are written from their source text unchanged. Lists and objects separate
// entries with ", ". Strings are always printed in quoted form, whatever v.block says.
static void PrintTo(std::string& out, const Value& v) {
  switch (v.kind) {
    case ValueKind::Variable:
      out += "$" + v.text;
      break;
    case ValueKind::Int:
    case ValueKind::Float:
    case ValueKind::Enum:
      out += v.text;
      break;
    case ValueKind::String:
      PrintString(out, v.text);
      break;
    case ValueKind::Boolean:
      out += v.boolean ? "true" : "false";
      break;
    case ValueKind::Null:
      out += "null";
      break;
    case ValueKind::List:
      out.push_back('[');
      for (std::size_t i = 0; i < v.list.size(); ++i) {
        if (i) out += ", ";
        PrintTo(out, v.list[i]);
      }
      out.push_back(']');
      break;
    case ValueKind::Object:
      out.push_back('{');
      for (std::size_t i = 0; i < v.fields.size(); ++i) {
        if (i) out += ", ";
        out.append(v.fields[i].name);
        out += ": ";
        PrintTo(out, v.fields[i].value);
      }
      out.push_back('}');
      break;
  }
}

std::string Print(const Value& v) {
  std::string out;
  PrintTo(out, v);
  return out;
}

// Rebuilds the type notation, e.g. NonNull(List(Named Int)) prints as "[Int]!". The empty return
// after the switch is reached only for a value outside the enum.
std::string Print(const Type& t) {
  switch (t.kind) {
    case Type::Named:
      return std::string(t.name);
    case Type::List:
      return "[" + Print(*t.of) + "]";
    case Type::NonNull:
      return Print(*t.of) + "!";
  }
  return {};
}

}  // namespace ast
}  // namespace olvaris::gqlengine
