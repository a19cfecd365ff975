// The page template engine: markers are accepted only where their escaping
// fits, and parse errors name the place and the fault.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "server/page_template.h"
#include "server/upload_page.h"
#include "upload_page_html.h"

namespace parlix {
namespace {

using ::testing::HasSubstr;

// The field names that test templates may mention. A marker naming anything else fails to parse,
// and render takes its values in this order.
constexpr std::array<std::string_view, 2> kFields = {"Title", "Msg"};

// Every test template is named "t", which is the prefix of each parse and render error.
Result<PageTemplate> parse(std::string_view text) { return PageTemplate::parse("t", text, kFields); }

// Errors start "template t:line:column" with both counts from 1. "{{" after "<p>" is at column 4,
// and after a newline and two spaces it is at 2:3. A marker must close on its own line. html fits
// text content and some quoted attribute values, js fits only a single-quoted string in a script,
// and script fits only the top level of a script.
TEST(PageTemplate, RejectsMarkersThatDoNotFitTheirPlace) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"<p>{{html Title</p>", "template t:1:4: unterminated marker"},
      {"<p>{{html Title\n}}</p>", "template t:1:4: unterminated marker"},
      {"<p>\n  {{html Nope}}</p>", "template t:2:3: unknown field \"Nope\""},
      {"<p>{{css Title}}</p>", "unknown marker kind \"css\""},
      {"<p>{{html}}</p>", "malformed marker"},
      {"<p>{{html Title Msg}}</p>", "malformed marker"},
      {"<p>{{js Msg}}</p>", "js marker outside a script"},
      {"<script>var a = {{js Msg}};</script>", "js marker outside a single-quoted string in a script"},
      {"<script>var a = \"{{js Msg}}\";</script>", "js marker outside a single-quoted string in a script"},
      {"<script>var a = `{{js Msg}}`;</script>", "js marker outside a single-quoted string in a script"},
      {"<script>// '{{js Msg}}'\n</script>", "js marker outside a single-quoted string in a script"},
      {"<script>var a = '{{html Title}}';</script>", "html marker inside a script"},
      {"<a href=\"{{html Title}}\">x</a>", "html marker inside a tag"},
      {"<a onclick=\"{{html Title}}\">x</a>", "html marker inside a tag"},
      {"<p style='{{html Title}}'>x</p>", "html marker inside a tag"},
      {"<p lang={{html Title}}>x</p>", "html marker inside a tag"},
      {"<p title=x href=\"{{html Title}}\">x</p>", "html marker inside a tag"},
      {"<p>{{script Msg}}</p>", "script marker outside a script"},
      {"<script>var a = '{{script Msg}}';</script>", "script marker inside a brace, string or comment"},
      {"<script>function f() { {{script Msg}} }</script>", "script marker inside a brace, string or comment"},
      {"<script>/* {{script Msg}} */</script>", "script marker inside a brace, string or comment"},
      {"<a title='x' {{html Title}}>x</a>", "html marker inside a tag"},
      {"<style>p::after { content: '{{html Title}}'; }</style>", "html marker inside <style>"},
      {"<!-- {{html Title}} -->", "html marker inside a comment"},
      {"<script>var a = 'x</script>", "script ends inside a string literal"},
      {"<script>var a = 'x\n';</script>", "line break inside a string literal"},
      {"<script>/* x </script>", "script ends inside a comment"},
      {"<script>var a = 1;", "template ends inside <script>"},
      {"<title>x", "template ends inside <title>"},
      {"<p title=\"x>", "template ends inside a tag"},
  };
  // HasSubstr lets most cases leave out the position prefix. SCOPED_TRACE tags each failure with
  // the template text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<PageTemplate> t = parse(c.text);
    ASSERT_FALSE(t.ok());
    EXPECT_THAT(t.error().message(), HasSubstr(c.error));
  }
}

// Templates whose markers stand in a proper place, with script syntax that a
// naive scanner would take for the start or end of a string.
TEST(PageTemplate, FollowsScriptAndMarkupSyntaxToTheMarkers) {
  // Regex literals, division, nested template literals, escaped quotes, apostrophes in comments,
  // uppercase tags and a quote inside an HTML comment must not throw off the scanner's tracking of
  // strings and contexts.
  const std::vector<std::string> texts = {
      "<script>// it's a comment\nvar s = '{{js Msg}}';</script>",
      "<script>/* it's */ var s = '{{js Msg}}';</script>",
      "<script>var r = /'/g; var s = '{{js Msg}}';</script>",
      "<script>var r = /[/']/; var s = '{{js Msg}}';</script>",
      "<script>if (x) return /'/.test(y); var s = '{{js Msg}}';</script>",
      "<script>var d = a / 2 / 'b'.length; var s = '{{js Msg}}';</script>",
      "<script>var d = f(a) / 2; var s = '{{js Msg}}';</script>",
      "<script>var t = `${'a' + {b: '}'}.b}'`; var s = '{{js Msg}}';</script>",
      "<script>var s = 'it\\'s \" {{js Msg}}';</script>",
      "<script>var s = \"it's\"; var u = '{{js Msg}}';</script>",
      "<SCRIPT type=\"text/javascript\">var s = '{{js Msg}}';</SCRIPT ><p>{{html Title}}</p>",
      "<a title='it\"s >'>{{html Title}}</a>",
      "<!-- <script>' --><p>{{html Title}}</p>",
      "<!DOCTYPE html><title>{{html Title}}</title><style>a{}</style><p>{{html Msg}}</p>",
      "<textarea>{{html Title}}</textarea>",
      "<html lang=\"{{html Title}}\"><p>x</p></html>",
      "<ul class=\"a\" aria-label='{{html Title}}'></ul>",
      "<img src=\"x.png\" alt=\"{{html Title}}\">",
  };
  const std::array<std::string_view, 2> values = {"<T'>", "M'<"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    Result<PageTemplate> t = parse(text);
    ASSERT_TRUE(t.ok()) << t.error().message();
    Result<std::string> out = t->render(values);
    ASSERT_TRUE(out.ok());
    // The html-escaped value must appear exactly when the template has an html marker, and the
    // js-escaped value exactly when it has a js marker.
    const bool hasHtml = text.find("{{html") != std::string::npos;
    const bool hasJs = text.find("{{js") != std::string::npos;
    EXPECT_EQ(out->find("&lt;T&#39;&gt;") != std::string::npos, hasHtml);
    EXPECT_EQ(out->find("M\\'\\u003C") != std::string::npos, hasJs);
  }
}

// Render checks values against the field count, not against the markers used. Msg has no marker
// here, yet two values are needed, and its incomplete UTF-8 sequence still fails. An empty value
// is accepted, and & becomes &amp;.
TEST(PageTemplate, RenderChecksItsValues) {
  Result<PageTemplate> t = parse("<p>{{html Title}}</p>");
  ASSERT_TRUE(t.ok());
  const std::array<std::string_view, 1> tooFew = {"x"};
  EXPECT_THAT(t->render(tooFew).error().message(), HasSubstr("1 values given for 2 fields"));
  const std::array<std::string_view, 2> invalid = {"ok", "\xc3"};
  EXPECT_EQ(t->render(invalid).error().message(), "template t: field Msg: text is not valid UTF-8");
  const std::array<std::string_view, 2> fine = {"a&b", ""};
  EXPECT_EQ(*t->render(fine), "<p>a&amp;b</p>");
}

// A script value is inserted unescaped, so "<\/script>" with its backslash passes as written. Any
// value holding "</script" in any letter case, or "<!--", fails the whole render.
TEST(PageTemplate, AScriptMarkerTakesCodeAsItIsButNothingThatEndsTheElement) {
  Result<PageTemplate> t = parse("<script>var a = '{{js Title}}';\n{{script Msg}}</script>");
  ASSERT_TRUE(t.ok()) << t.error().message();
  const std::array<std::string_view, 2> code = {"t", "if (a < b && c > 'd') f(\"<\\/script>\");"};
  EXPECT_EQ(*t->render(code), "<script>var a = 't';\nif (a < b && c > 'd') f(\"<\\/script>\");</script>");
  for (std::string_view bad : {"x = '</script>'", "x = '</SCRIPT'", "a <!-- b", "a</Script b"}) {
    SCOPED_TRACE(bad);
    const std::array<std::string_view, 2> values = {"t", bad};
    Result<std::string> out = t->render(values);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message(), "template t: field Msg: script could end its <script> element");
  }
}

// The must- form exits with status 2 after printing "fatal: " and the parse error, under the
// template name "upload". An empty template fails as well.
TEST(PageTemplateDeathTest, ATemplateThatDoesNotParseStopsTheProgramWithTheError) {
  EXPECT_EXIT(mustParseUploadPageTemplate("<p>{{html Nope}}</p>"), ::testing::ExitedWithCode(2),
              "fatal: template upload:1:4: unknown field \"Nope\"");
  EXPECT_EXIT(mustParseUploadPageTemplate(""), ::testing::ExitedWithCode(2), "fatal: template upload: .*empty");
}

// The embedded page must be exactly one file. Rendering it with a value "@Field@" for each text
// field, then each extra field, and finding every mark shows that the page uses every field.
TEST(PageTemplate, TheBuiltInPageParsesWithEveryField) {
  const auto files = embedded::upload_page_html();
  ASSERT_EQ(files.size(), 1U);
  ASSERT_TRUE(parseUploadPageTemplate(files[0].data).ok());
  // Every field is used: rendering with one marked value per field shows each.
  std::vector<std::string> marks;
  for (std::string_view field : kUploadTextFields) marks.push_back("@" + std::string(field) + "@");
  for (std::string_view field : kUploadPageExtraFields) marks.push_back("@" + std::string(field) + "@");
  const std::vector<std::string_view> values(marks.begin(), marks.end());
  Result<std::string> page = uploadPageTemplate.render(values);
  ASSERT_TRUE(page.ok());
  for (const std::string& mark : marks) EXPECT_NE(page->find(mark), std::string::npos) << mark;
}

}  // namespace
}  // namespace parlix
