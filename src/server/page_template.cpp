/*
 * Compiles an HTML page template once so it can be filled in many times. parse scans the text in a
 * single pass, tracking where it stands in HTML (text, tag, comment, title or textarea, style,
 * script) and, inside a script, in JavaScript (code, strings, template literals, comments, regular
 * expressions). It cuts the text into literal pieces, each ending at a {{html F}}, {{js F}} or
 * {{script F}} marker whose kind must suit the spot it sits in. render joins the literals and
 * writes each field's value escaped for its spot: HTML text, a single-quoted script string, or
 * script code that is only checked. Values come in the order of the fields given to parse.
 */
#include "server/page_template.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "platform/ascii.h"
#include "platform/utf8.h"

namespace parlix {

namespace {

// Where the parser stands in the HTML document.
enum class Html {
  Text,     // element content
  Tag,      // between "<" and ">"
  Comment,  // <!-- ... -->
  // Both of these end only at the end tag named in endTag_; markers are allowed in RcData but not
  // in RawText.
  RcData,   // content of <title> or <textarea>: text, no tags
  RawText,  // content of <style>
  Script,   // content of <script>, tracked by the Js state
};

// Where the parser stands inside a script.
enum class Js {
  Code,
  SingleQuoted,
  DoubleQuoted,
  Template,  // `...`
  LineComment,
  BlockComment,
  Regex,
  // Left again at "]", so a "/" inside a class such as /[/]/ does not end the expression.
  RegexClass,  // [...] inside a regular expression
};

// What came last in script code; decides whether "/" starts a regular
// expression or divides.
enum class Last { Nothing, Punct, Word, Value };

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentChar(char c) {
  // Any byte of 0x80 or above counts, so the UTF-8 bytes of a non-ASCII identifier extend the
  // current word instead of ending it.
  return isAsciiLetter(c) || isDigit(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}
bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Keywords after which "/" starts a regular expression.
bool keywordBeforeExpression(std::string_view word) {
  // After "return", "typeof" and the like, an operand follows, so "/" there opens a regular
  // expression; after any other word it divides.
  static constexpr std::array<std::string_view, 15> kKeywords = {"return", "typeof", "instanceof", "in",    "of",
                                                                 "new",    "delete", "void",       "throw", "case",
                                                                 "do",     "else",   "yield",      "await", "extends"};
  return std::find(kKeywords.begin(), kKeywords.end(), word) != kKeywords.end();
}

// A single forward pass over the template. pos_ only advances, literal_ gathers the text since the
// last marker, and the Html and Js fields describe the spot reached. A marker is checked against
// that spot and leaves it unchanged, so the text after it is scanned as if the value were not
// there.
class Parser {
 public:
  Parser(std::string_view name, std::string_view text, std::span<const std::string_view> fields)
      : name_(name), text_(text), fields_(fields) {}

  struct Insertion {
    size_t field;
    PageTemplate::Context context;
  };
  struct Piece {
    std::string literal;
    std::optional<Insertion> insertion;
  };

  Result<std::vector<Piece>> run() {
    // A "{{" is taken as a marker in every state, even inside a comment or a string. The template
    // therefore cannot hold a literal "{{" that is not a valid marker.
    while (pos_ < text_.size()) {
      if (text_.compare(pos_, 2, "{{") == 0) {
        if (Status s = marker(); !s.ok()) return s.error();
        continue;
      }
      Result<size_t> n = step();
      if (!n) return n.error();
      literal_.append(text_.substr(pos_, *n));
      pos_ += *n;
    }
    if (Status s = checkEnd(); !s.ok()) return s.error();
    // The closing piece carries no insertion and may be empty. For example, "a{{html X}}b" gives
    // {"a", X as HTML text} and then {"b", none}.
    pieces_.push_back({std::move(literal_), std::nullopt});
    return std::move(pieces_);
  }

 private:
  // Line and column both start at 1. Columns count UTF-8 characters by skipping continuation bytes
  // (10xxxxxx). If "é" (two bytes) is followed by a marker at byte 2, the marker is reported at
  // column 2, not 3.
  [[nodiscard]] Error errorAt(size_t at, std::string_view what) const {
    size_t line = 1;
    size_t column = 1;
    for (size_t i = 0; i < at && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) {
        ++column;  // count characters, not continuation bytes
      }
    }
    return Error(fmt::format("template {}:{}:{}: {}", name_, line, column, what));
  }

  // Reads "{{ kind Field }}" at pos_ and records the insertion.
  Status marker() {
    const size_t start = pos_;
    // The closing "}}" must come before the next line feed, so a marker never spans lines; "{{}}"
    // gives an empty body and fails as malformed below.
    const size_t close = text_.find("}}", start + 2);
    const size_t newline = text_.find('\n', start + 2);
    if (close == std::string_view::npos || (newline != std::string_view::npos && newline < close)) {
      return errorAt(start, "unterminated marker");
    }
    std::string_view body = text_.substr(start + 2, close - start - 2);
    auto skipSpaces = [&] {
      while (!body.empty() && (body.front() == ' ' || body.front() == '\t')) body.remove_prefix(1);
    };
    // A word runs up to the next blank or tab. The body must hold exactly two words: "{{ html
    // hostName }}" gives kind "html" and field "hostName", while a third word leaves body
    // non-empty and is rejected.
    auto takeWord = [&] {
      size_t n = 0;
      while (n < body.size() && body[n] != ' ' && body[n] != '\t') ++n;
      std::string_view word = body.substr(0, n);
      body.remove_prefix(n);
      return word;
    };
    skipSpaces();
    const std::string_view kind = takeWord();
    skipSpaces();
    const std::string_view field = takeWord();
    skipSpaces();
    if (kind.empty() || field.empty() || !body.empty()) {
      return errorAt(start, "malformed marker: expected {{html Field}}, {{js Field}} or {{script Field}}");
    }
    PageTemplate::Context context{};
    if (kind == "html") {
      context = PageTemplate::Context::HtmlText;
    } else if (kind == "js") {
      context = PageTemplate::Context::ScriptString;
    } else if (kind == "script") {
      context = PageTemplate::Context::ScriptCode;
    } else {
      return errorAt(start, fmt::format("unknown marker kind \"{}\"", kind));
    }
    // The field's position in fields_ is stored, and render uses that same position to pick the
    // value.
    auto it = std::find(fields_.begin(), fields_.end(), field);
    if (it == fields_.end()) return errorAt(start, fmt::format("unknown field \"{}\"", field));
    if (Status s = checkContext(start, context); !s.ok()) return s;
    pieces_.push_back({std::move(literal_), Insertion{static_cast<size_t>(it - fields_.begin()), context}});
    literal_.clear();
    // The text after "}}" continues in the state that held before the marker.
    pos_ = close + 2;
    return {};
  }

  // Each kind has its own rule. html is allowed in text, in a title or textarea, and in the quoted
  // value of a text attribute. script is allowed only in top-level script code, not inside braces
  // or ${...}; "{ {{script X}} }" fails. js is allowed only inside a single-quoted string, which
  // matches appendScriptStringEscaped escaping both quote kinds.
  [[nodiscard]] Status checkContext(size_t at, PageTemplate::Context context) const {
    if (context == PageTemplate::Context::HtmlText) {
      switch (html_) {
        case Html::Text:
        case Html::RcData:
          return {};
        case Html::Tag:
          if (attrQuote_ != 0 && isTextAttribute(attrName_)) return {};
          return errorAt(at,
                         "html marker inside a tag; markers are allowed only in text and in the quoted value of "
                         "a lang, title, alt, placeholder or aria-label attribute");
        case Html::Comment:
          return errorAt(at, "html marker inside a comment");
        case Html::RawText:
          return errorAt(at, fmt::format("html marker inside <{}>", endTag_));
        case Html::Script:
          return errorAt(at, "html marker inside a script; use a js marker in a single-quoted string");
      }
    }
    if (context == PageTemplate::Context::ScriptCode) {
      if (html_ != Html::Script) return errorAt(at, "script marker outside a script");
      // An unmatched "}" drives braceDepth_ below 0, and script markers are then refused as well.
      if (js_ != Js::Code || braceDepth_ != 0 || !templateBraces_.empty()) {
        return errorAt(at, "script marker inside a brace, string or comment of a script");
      }
      return {};
    }
    if (html_ != Html::Script) return errorAt(at, "js marker outside a script");
    if (js_ != Js::SingleQuoted) return errorAt(at, "js marker outside a single-quoted string in a script");
    return {};
  }

  // Consumes the next bit of template text in the current state and returns
  // its length.
  Result<size_t> step() {
    switch (html_) {
      case Html::Text:
        return textStep();
      case Html::Tag:
        return tagStep();
      case Html::Comment:
        // A comment ends at the first "-->"; nothing inside it can open a tag.
        if (text_.compare(pos_, 3, "-->") == 0) {
          html_ = Html::Text;
          return 3;
        }
        return 1;
      case Html::RcData:
      case Html::RawText:
        return endTagStep();
      case Html::Script:
        return scriptStep();
    }
    return 1;
  }

  size_t textStep() {
    // "<!--" is tested before "<!", so a comment is not swallowed as a doctype. A "<" that is not
    // followed by a letter, "/" plus a letter, "!" or "?", or that ends the text, stays plain
    // text.
    if (text_.compare(pos_, 4, "<!--") == 0) {
      html_ = Html::Comment;
      return 4;
    }
    if (text_[pos_] != '<' || pos_ + 1 >= text_.size()) return 1;
    const char next = text_[pos_ + 1];
    if (isAsciiLetter(next)) return openTag(pos_ + 1, false);
    if (next == '/' && pos_ + 2 < text_.size() && isAsciiLetter(text_[pos_ + 2])) return openTag(pos_ + 2, true);
    // Marked as a closing tag with no name, so its ">" returns to Text and never enters a script
    // or style state.
    if (next == '!' || next == '?') {  // doctype or a bogus comment: skipped like a tag
      html_ = Html::Tag;
      tagName_.clear();
      closing_ = true;
      return 2;
    }
    return 1;
  }

  // Enters a tag whose name starts at nameStart; returns the length up to the
  // end of the name.
  size_t openTag(size_t nameStart, bool closing) {
    // The name holds letters, digits and "-" and is lowercased; the count returned includes the
    // "<" or "</" before it. For "</Title>" at pos_, the name is "title" and 7 is returned.
    size_t end = nameStart;
    tagName_.clear();
    while (end < text_.size() && (isAsciiLetter(text_[end]) || isDigit(text_[end]) || text_[end] == '-')) {
      tagName_ += ascii::toLower(text_[end]);
      ++end;
    }
    html_ = Html::Tag;
    closing_ = closing;
    attrQuote_ = 0;
    attrName_.clear();
    inAttrName_ = false;
    return end - pos_;
  }

  size_t tagStep() {
    const char c = text_[pos_];
    // Inside a quoted value, every byte up to the same quote character belongs to the value,
    // including ">".
    if (attrQuote_ != 0) {
      if (c == attrQuote_) attrQuote_ = 0;
      return 1;
    }
    // Any quote in a tag opens a value, whether or not it follows "=".
    if (c == '"' || c == '\'') {
      attrQuote_ = c;
      inAttrName_ = false;
      return 1;
    }
    // The last attribute name seen, so that a quoted value knows whose it is.
    if (isAsciiLetter(c) || isDigit(c) || c == '-' || c == '_' || c == ':') {
      if (!inAttrName_) attrName_.clear();
      attrName_ += ascii::toLower(c);
      inAttrName_ = true;
      return 1;
    }
    inAttrName_ = false;
    // Only ">" outside quotes ends a tag. An opening script, style, title or textarea tag switches
    // to its content state, and a script starts with fresh JavaScript state. Every other tag goes
    // back to Text.
    if (c != '>') return 1;
    html_ = Html::Text;
    if (!closing_) {
      if (tagName_ == "script") {
        html_ = Html::Script;
        js_ = Js::Code;
        last_ = Last::Nothing;
        lastWord_.clear();
        braceDepth_ = 0;
        templateBraces_.clear();
      } else if (tagName_ == "style") {
        html_ = Html::RawText;
        endTag_ = tagName_;
      } else if (tagName_ == "title" || tagName_ == "textarea") {
        html_ = Html::RcData;
        endTag_ = tagName_;
      }
    }
    return 1;
  }

  // True when the end tag of name starts at pos_ ("</name" followed by a
  // space, "/" or ">").
  [[nodiscard]] bool atEndTag(std::string_view name) const {
    // The "</" compare ensures pos_ + 2 is within the text. The name matches in any letter case
    // but must be followed by a blank, "/", ">" or the end: "</SCRIPT>" ends a script, "</scripts"
    // does not.
    if (text_.compare(pos_, 2, "</") != 0 || !ascii::startsWithIgnoreCase(text_.substr(pos_ + 2), name)) return false;
    const size_t after = pos_ + 2 + name.size();
    return after >= text_.size() || isHtmlSpace(text_[after]) || text_[after] == '/' || text_[after] == '>';
  }

  size_t endTagStep() {
    // Until its end tag appears, a title, textarea or style consumes one byte at a time.
    if (!atEndTag(endTag_)) return 1;
    return openTag(pos_ + 2, true);
  }

  Result<size_t> scriptStep() {
    // The end tag closes the script in every JavaScript state, as HTML closes it.
    // checkScriptClosed then refuses to continue if the script was left inside a string, comment
    // or literal.
    if (atEndTag("script")) {
      if (Status s = checkScriptClosed(pos_); !s.ok()) return s.error();
      return openTag(pos_ + 2, true);
    }
    const char c = text_[pos_];
    const char next = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
    // A backslash takes the next byte along, so an escaped quote or slash cannot end a literal; at
    // the very end, only the backslash is taken.
    const size_t escapeLength = next == '\0' ? 1 : 2;
    switch (js_) {
      case Js::Code:
        return codeStep(c, next);
      case Js::SingleQuoted:
      case Js::DoubleQuoted: {
        if (c == '\\') return escapeLength;
        // An unescaped line break ends a JavaScript string as an error. Backslash plus line feed
        // was already consumed as an escape above.
        if (c == '\n' || c == '\r') return errorAt(pos_, "line break inside a string literal");
        if (c == (js_ == Js::SingleQuoted ? '\'' : '"')) endLiteral();
        return 1;
      }
      case Js::Template:
        if (c == '\\') return escapeLength;
        if (c == '`') {
          endLiteral();
          return 1;
        }
        if (c == '$' && next == '{') {
          // The depth before "${" is saved. The "}" that returns braceDepth_ to it resumes the
          // template: in `a${ {x:1} }b` the push is 0, "{" raises the depth to 2, the first "}"
          // drops it to 1 (no match), and the second drops it to 0 and resumes.
          templateBraces_.push_back(braceDepth_);
          ++braceDepth_;
          js_ = Js::Code;
          // Treated like punctuation, so a "/" right after "${" opens a regular expression.
          last_ = Last::Punct;
          return 2;
        }
        return 1;
      case Js::LineComment:
        if (c == '\n') js_ = Js::Code;
        return 1;
      case Js::BlockComment:
        if (c == '*' && next == '/') {
          js_ = Js::Code;
          return 2;
        }
        return 1;
      case Js::Regex:
        if (c == '\\') return escapeLength;
        if (c == '\n' || c == '\r') return errorAt(pos_, "line break inside a regular expression");
        if (c == '[') js_ = Js::RegexClass;
        // A regular expression's flags after the closing "/" are ident characters, so they form a
        // word; not being a keyword, that word becomes a Value.
        if (c == '/') endLiteral();
        return 1;
      case Js::RegexClass:
        if (c == '\\') return escapeLength;
        if (c == '\n' || c == '\r') return errorAt(pos_, "line break inside a regular expression");
        if (c == ']') js_ = Js::Regex;
        return 1;
    }
    return 1;
  }

  void endLiteral() {
    js_ = Js::Code;
    last_ = Last::Value;
  }

  // Ident characters gather into lastWord_. A blank or punctuation mark classifies the word, so
  // "x/2" divides (x is a Value) while "return /a/" opens a regex. Digits are ident characters, so
  // in "2 / 3" the number counts as a value.
  size_t codeStep(char c, char next) {
    if (isIdentChar(c)) {
      if (last_ != Last::Word) lastWord_.clear();
      lastWord_ += c;
      last_ = Last::Word;
      return 1;
    }
    if (isHtmlSpace(c)) {
      if (last_ == Last::Word) last_ = wordKind();
      return 1;
    }
    // Classifying the word before the switch lets "/" written directly after a word see Value or
    // Punct rather than Word.
    if (last_ == Last::Word) last_ = wordKind();
    switch (c) {
      case '\'':
        js_ = Js::SingleQuoted;
        return 1;
      case '"':
        js_ = Js::DoubleQuoted;
        return 1;
      case '`':
        js_ = Js::Template;
        return 1;
      case '/':
        if (next == '/') {
          js_ = Js::LineComment;
          return 2;
        }
        if (next == '*') {
          js_ = Js::BlockComment;
          return 2;
        }
        // Only after a value does "/" divide; after punctuation, a keyword or at the start of the
        // script (Nothing), it opens a regular expression.
        if (last_ == Last::Value) {
          last_ = Last::Punct;  // division
        } else {
          js_ = Js::Regex;
        }
        return 1;
      case '{':
        ++braceDepth_;
        last_ = Last::Punct;
        return 1;
      case '}':
        --braceDepth_;
        // This "}" matches an open "${", so the template literal continues instead of the code.
        if (!templateBraces_.empty() && braceDepth_ == templateBraces_.back()) {
          templateBraces_.pop_back();
          js_ = Js::Template;
          return 1;
        }
        last_ = Last::Punct;  // a block usually ends here, so "/" after it starts a regex
        return 1;
      case ')':
      case ']':
        // A closed bracket or parenthesis ends an operand, so "(a) / 2" divides.
        last_ = Last::Value;
        return 1;
      default:
        last_ = Last::Punct;
        return 1;
    }
  }

  // Classifies the word just ended: a keyword that expects an expression
  // acts like punctuation, any other word (a name, a number) like a value.
  [[nodiscard]] Last wordKind() const { return keywordBeforeExpression(lastWord_) ? Last::Punct : Last::Value; }

  // Only plain code or a line comment may meet the end tag, since a "//" comment ends there too.
  // An open "${" fails even when js_ is Code.
  [[nodiscard]] Status checkScriptClosed(size_t at) const {
    if (!templateBraces_.empty()) return errorAt(at, "script ends inside a template literal");
    switch (js_) {
      case Js::Code:
      case Js::LineComment:
        return {};
      case Js::SingleQuoted:
      case Js::DoubleQuoted:
        return errorAt(at, "script ends inside a string literal");
      case Js::Template:
        return errorAt(at, "script ends inside a template literal");
      case Js::BlockComment:
        return errorAt(at, "script ends inside a comment");
      case Js::Regex:
      case Js::RegexClass:
        return errorAt(at, "script ends inside a regular expression");
    }
    return {};
  }

  // The whole template must end back in element text.
  [[nodiscard]] Status checkEnd() const {
    switch (html_) {
      case Html::Text:
        return {};
      case Html::Tag:
        return errorAt(text_.size(), "template ends inside a tag");
      case Html::Comment:
        return errorAt(text_.size(), "template ends inside a comment");
      case Html::RcData:
      case Html::RawText:
        return errorAt(text_.size(), fmt::format("template ends inside <{}>", endTag_));
      case Html::Script:
        return errorAt(text_.size(), "template ends inside <script>");
    }
    return {};
  }

  // Attributes whose value is plain text: HTML-escaping is all they need.
  static bool isTextAttribute(std::string_view name) {
    // Only these names are accepted, matched against the lowercased name of the last attribute
    // seen before the quote.
    static constexpr std::array<std::string_view, 5> kNames = {"lang", "title", "alt", "placeholder", "aria-label"};
    return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
  }

  std::string_view name_;
  std::string_view text_;
  std::span<const std::string_view> fields_;
  size_t pos_ = 0;
  std::string literal_;
  std::vector<Piece> pieces_;

  Html html_ = Html::Text;
  // The current tag's lowercased name; empty for "<!" and "<?" constructs.
  std::string tagName_;
  bool closing_ = false;
  // The quote character of the open attribute value, 0 when none is open.
  char attrQuote_ = 0;
  std::string attrName_;
  bool inAttrName_ = false;
  // The name whose end tag leaves RcData or RawText, also used in error messages.
  std::string endTag_;

  Js js_ = Js::Code;
  Last last_ = Last::Nothing;
  std::string lastWord_;
  // Counts "{" minus "}" in script code, including those that open and close "${".
  int braceDepth_ = 0;
  std::vector<int> templateBraces_;  // brace depth at each open "${"
};

// True when code holds "</script" or "<!--" in any letter case: either would
// change how the HTML parser reads the rest of the element.
bool couldEndScript(std::string_view code) {
  // Every "<" is tested. "a</SCRIPT" and "x<!--" are caught, "a<b" is not. The comment opener has
  // no letters, so its case does not matter.
  for (size_t pos = code.find('<'); pos != std::string_view::npos; pos = code.find('<', pos + 1)) {
    const std::string_view rest = code.substr(pos);
    if (ascii::startsWithIgnoreCase(rest, "</script") || rest.starts_with("<!--")) return true;
  }
  return false;
}

}  // namespace

Result<PageTemplate> PageTemplate::parse(std::string_view name, std::string_view text,
                                         std::span<const std::string_view> fields) {
  // On a parse error, its located message is returned and no template is built.
  Result<std::vector<Parser::Piece>> parsed = Parser(name, text, fields).run();
  if (!parsed) return parsed.error();
  PageTemplate t;
  t.name_ = std::string(name);
  t.fields_.assign(fields.begin(), fields.end());
  for (Parser::Piece& p : *parsed) {
    Piece piece;
    piece.literal = std::move(p.literal);
    // literalSize_ totals every literal's bytes and lets render reserve close to its final size up
    // front.
    t.literalSize_ += piece.literal.size();
    if (p.insertion) {
      piece.hasInsertion = true;
      piece.field = p.insertion->field;
      piece.context = p.insertion->context;
    }
    t.pieces_.push_back(std::move(piece));
  }
  return t;
}

Result<std::string> PageTemplate::render(std::span<const std::string_view> values) const {
  // values must match fields one to one, in the order given to parse.
  if (values.size() != fields_.size()) {
    return Error(fmt::format("template {}: {} values given for {} fields", name_, values.size(), fields_.size()));
  }
  size_t valueSize = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    // Every value is checked before any output is written, so an invalid one fails without partial
    // work.
    if (!utf8::isValid(values[i])) {
      return Error(fmt::format("template {}: field {}: text is not valid UTF-8", name_, fields_[i]));
    }
    valueSize += values[i].size();
  }
  std::string out;
  // The factor of 2 is an estimate; heavier escaping simply lets the string grow.
  out.reserve(literalSize_ + 2 * valueSize);
  for (const Piece& piece : pieces_) {
    out += piece.literal;
    if (!piece.hasInsertion) continue;
    switch (piece.context) {
      case Context::HtmlText:
        appendHtmlEscaped(out, values[piece.field]);
        break;
      case Context::ScriptString:
        appendScriptStringEscaped(out, values[piece.field]);
        break;
      case Context::ScriptCode:
        // Script code is inserted unescaped, so any "</script" or "<!--" in it fails the whole
        // render and discards out.
        if (couldEndScript(values[piece.field])) {
          return Error(
              fmt::format("template {}: field {}: script could end its <script> element", name_, fields_[piece.field]));
        }
        out += values[piece.field];
        break;
    }
  }
  return out;
}

// Both quote kinds are escaped, so the result fits text and single- or double-quoted attribute
// values alike: "<b>" becomes "&lt;b&gt;".
void appendHtmlEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\r':  // the HTML parser would turn a bare CR into a line feed
        out += "&#13;";
        break;
      case '\0':
        out += "\xEF\xBF\xBD";
        break;
      default:
        out += c;
    }
  }
}

// Not json::appendString: this text goes between the quotes the template
// wrote, which may be single quotes (so ' is escaped too), it keeps bytes
// that are not UTF-8 as they are instead of turning them into U+FFFD, and it
// writes DEL and the control characters (\b and \f too) as upper-case \u
// escapes, as the page has always been served.
void appendScriptStringEscaped(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) end a line in older scripts.
    if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
        (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '"':
        out += "\\\"";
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
      case '<':
        out += "\\u003C";
        break;
      case '>':
        out += "\\u003E";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F') {
          out += fmt::format("\\u{:04X}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
}

}  // namespace parlix
