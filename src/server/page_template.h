#pragma once
// A small HTML template engine with context-aware escaping.
//
// A template is an HTML document with insertion markers:
//   {{html Field}}  inserts the field as HTML text (element content, <title>);
//   {{js Field}}    inserts the field into a single-quoted string literal of
//                   a <script> element;
//   {{script Field}} inserts the field unchanged as code of a <script>
//                   element: for the page's own trusted script, never for a
//                   text. Rendering refuses a value that could end the
//                   element ("</script" or "<!--", in any letter case).
// Spaces are allowed around the kind and the field name inside the braces.
// "{{" always starts a marker; a template cannot contain it otherwise.
//
// Parsing checks each marker against the place where it stands: an html
// marker only in text content (not inside a comment, a <style> or a
// <script>) or in the quoted value of an attribute that holds plain text
// (lang, title, alt, placeholder, aria-label), a js marker only inside a
// single-quoted string of a script, a script marker only in a script's code
// outside any brace, string or comment. So
// the escaping chosen for a field always fits its surroundings, and no text
// can leave the context it was inserted into.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace parlix {

class PageTemplate {
 public:
  enum class Context { HtmlText, ScriptString, ScriptCode };

  // Parses text into literal pieces and typed insertion points. fields lists
  // the names that markers may use; a marker's field is stored as its index
  // in that list. Errors read "template NAME:LINE:COLUMN: what went wrong".
  static Result<PageTemplate> parse(std::string_view name, std::string_view text,
                                    std::span<const std::string_view> fields);

  // Renders with values[i] as the value of fields[i]. Fails when the number of
  // values does not match the fields or a value is not valid UTF-8.
  [[nodiscard]] Result<std::string> render(std::span<const std::string_view> values) const;

  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  struct Piece {
    std::string literal;  // written as is, before the insertion
    bool hasInsertion = false;
    size_t field = 0;
    Context context = Context::HtmlText;
  };

  std::string name_;
  std::vector<std::string> fields_;
  std::vector<Piece> pieces_;
  size_t literalSize_ = 0;
};

// The escapers, exposed for tests.
// HTML text: & < > " ' and CR become character references; NUL becomes
// U+FFFD.
void appendHtmlEscaped(std::string& out, std::string_view text);
// Content of a single-quoted JavaScript string: quotes, backslash, control
// characters, U+2028, U+2029 and < > & become escape sequences, so the text
// can neither end the string nor the surrounding <script> element.
void appendScriptStringEscaped(std::string& out, std::string_view text);

}  // namespace parlix
