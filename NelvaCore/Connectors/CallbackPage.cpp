/*
 * Turns the outcome of a sign-in into one self-contained HTML document. `html` first asks `textOf`
 * for the parts that vary with the outcome, then joins them with the fixed markup in reading
 * order. Escaping happens in `textOf`, where the connector's title enters a message; `html`
 * inserts what it receives as it stands. An outcome that names no connector gets the page of an
 * unfinished sign-in, so a page comes out for every combination of kind and connector.
 */
#include "NelvaCore/Connectors/CallbackPage.hpp"

#include <string_view>

#include "NelvaCore/Connectors/ConnectorAPI.hpp"
#include "NelvaCore/Connectors/ConnectorCatalog.hpp"
#include "NelvaCore/Connectors/NelvaLink.hpp"

namespace nelva {

namespace {

// One line, so that the page keeps its fixed number of lines. The colours of :root are the
// light ones; the media query redefines them for a dark appearance.
constexpr std::string_view styleSheet =
    ":root{color-scheme:light dark;--bg:#FBF7F4;--card:#FFFFFF;--line:#E7E1DD;--ink:#1D1820;"
    "--body:#3B343E;--muted:#716775;--shapla:#C42F68;--ok:#176B45;--okSoft:#E2F2E9;--bad:#C0322E;"
    "--badSoft:#FBE9E8;--btn:#1D1820;--btnOn:#FDFCFB}"
    "@media (prefers-color-scheme: dark){:root{--bg:#151217;--card:#211C25;--line:#332C37;"
    "--ink:#F3EEF2;--body:#D9D1D8;--muted:#958A97;--shapla:#F27BA3;--ok:#5BCB93;--okSoft:#1E3328;"
    "--bad:#FF8078;--badSoft:#3A1F1E;--btn:#F3EEF2;--btnOn:#1B171D}}"
    "*{box-sizing:border-box}"
    "body{margin:0;min-height:100vh;display:grid;place-items:center;background:var(--bg);"
    "color:var(--body);font:15px/1.5 -apple-system,BlinkMacSystemFont,\"SF Pro Text\","
    "\"Helvetica Neue\",sans-serif;-webkit-font-smoothing:antialiased}"
    "main{width:min(440px,calc(100vw - 40px));background:var(--card);border:1px solid var(--line);"
    "border-radius:20px;padding:36px 36px 28px;text-align:center;"
    "box-shadow:0 1px 2px rgba(29,24,32,.04),0 12px 32px rgba(29,24,32,.06)}"
    ".brand{display:inline-flex;align-items:center;gap:8px;color:var(--muted);font-size:13px;"
    "font-weight:500;margin-bottom:26px}"
    ".mark{width:44px;height:44px;border-radius:50%;display:grid;place-items:center;"
    "margin:0 auto 16px}"
    ".mark.ok{background:var(--okSoft);color:var(--ok)}"
    ".mark.bad{background:var(--badSoft);color:var(--bad)}"
    "h1{margin:0 0 8px;color:var(--ink);font:500 30px/1.15 \"New York\",ui-serif,"
    "\"Iowan Old Style\",Georgia,serif;letter-spacing:-.3px}"
    "p{margin:0}"
    ".button{display:inline-block;margin-top:24px;padding:10px 22px;border-radius:999px;"
    "background:var(--btn);color:var(--btnOn);text-decoration:none;font-weight:600;font-size:14px}"
    ".button:focus-visible{outline:2px solid var(--shapla);outline-offset:3px}"
    ".small{margin-top:22px;color:var(--muted);font-size:12.5px}";

// A bar with three hanging strokes of different lengths.
constexpr std::string_view brandMark =
    "<svg width=\"20\" height=\"20\" viewBox=\"0 0 22 22\" aria-hidden=\"true\" fill=\"none\" "
    "stroke=\"var(--shapla)\" stroke-linecap=\"round\"><path d=\"M3 6H19\" stroke-width=\"2\"/>"
    "<path d=\"M7.5 6V13M11 6V17M14.5 6V11\" stroke-width=\"2.4\"/></svg>";

// A tick. Its stroke is `currentColor`, so the `.mark.ok` rule of the style sheet colours it and
// it follows the light or dark appearance.
constexpr std::string_view okMark =
    "<div class=\"mark ok\" aria-hidden=\"true\"><svg width=\"22\" height=\"22\" "
    "viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2.4\" "
    "stroke-linecap=\"round\" stroke-linejoin=\"round\"><path d=\"M5 12.5l4.5 4.5L19 7.5\"/></svg>"
    "</div>";

// A cross, coloured through `.mark.bad` in the same way.
constexpr std::string_view badMark =
    "<div class=\"mark bad\" aria-hidden=\"true\"><svg width=\"20\" height=\"20\" "
    "viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2.4\" "
    "stroke-linecap=\"round\"><path d=\"M6.5 6.5l11 11M17.5 6.5l-11 11\"/></svg></div>";

// The varying parts of one page. `heading`, `message` and `button` go into the markup unchanged,
// so whoever fills them must supply text that is already valid HTML. `mark` is a view and needs a
// target that outlives the page being built; the two constants above do.
struct PageText {
  std::string heading;
  std::string message;
  std::string button;
  std::string_view mark;
};

PageText textOf(const CallbackPage& page) {
  // The fallback only gives the variable a value: both cases that use it leave the switch first
  // when the page has no connector, so the calendar's title never appears by default.
  const ConnectorID connector = page.connector.value_or(ConnectorID::macCalendar);
  switch (page.kind) {
    case CallbackPage::Kind::connected:
      // `kind` and `connector` are public and can be set apart, so a connected page without a
      // connector is possible. It falls to the neutral text below instead of naming a wrong one.
      if (!page.connector) break;
      return {
          "You\u2019re all set",
          CallbackPage::escaped(title(connector)) + " is connected. Open Quennavale to continue.",
          NelvaLink::url(NelvaLink::Kind::connected, connector), okMark};
    case CallbackPage::Kind::failed:
      if (!page.connector) break;
      return {"Something went wrong",
              CallbackPage::escaped(title(connector)) +
                  " did not connect. Go back to Quennavale and try again.",
              NelvaLink::url(NelvaLink::Kind::error, connector), badMark};
    case CallbackPage::Kind::finishing: break;
  }
  // Shared by `finishing` and by the two cases that broke out for want of a connector. With no id
  // to pass on, the link is a fixed text instead of one made by `NelvaLink::url`.
  return {"Almost there", "Quennavale is finishing the sign-in. Go back to Quennavale to see it.",
          "nelva://connected", okMark};
}

}  // namespace

// Four passes, each over the result of the one before: `R&D <"x">` becomes `R&amp;D
// &lt;&quot;x&quot;&gt;`. A single quote stays as it is, so the result does not suit a
// single-quoted attribute.
std::string CallbackPage::escaped(std::string_view text) {
  std::string out = ConnectorAPI::replacingAll(text, "&", "&amp;");
  out = ConnectorAPI::replacingAll(out, "<", "&lt;");
  out = ConnectorAPI::replacingAll(out, ">", "&gt;");
  return ConnectorAPI::replacingAll(out, "\"", "&quot;");
}

std::string CallbackPage::html() const {
  const PageText text = textOf(*this);
  std::string page;
  page += "<!doctype html>\n";
  page += "<html lang=\"en\"><head><meta charset=\"utf-8\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  // Keeps the address of this page out of the Referer header of requests made from it.
  page += "<meta name=\"referrer\" content=\"no-referrer\">\n";
  // The heading is used here and again in the h1, so the tab and the page always agree. The middle
  // dot relies on the UTF-8 charset declared above.
  page += "<title>Quennavale \u00B7 " + text.heading + "</title>\n";
  page += "<style>" + std::string(styleSheet) + "</style></head>\n";
  page += "<body><main>\n";
  page += "<div class=\"brand\">" + std::string(brandMark) + "<span>Quennavale</span></div>\n";
  page += std::string(text.mark) + "\n";
  page += "<h1>" + text.heading + "</h1>\n";
  page += "<p>" + text.message + "</p>\n";
  // The address sits in a double-quoted attribute without escaping, so `textOf` must give a link
  // that holds no double quote.
  page += "<a class=\"button\" href=\"" + text.button + "\">Open Quennavale</a>\n";
  page +=
      "<p class=\"small\">The sign-in went straight to Quennavale on this Mac. You can close this "
      "tab.</p>\n";
  page += "</main></body></html>";
  return page;
}

}  // namespace nelva
