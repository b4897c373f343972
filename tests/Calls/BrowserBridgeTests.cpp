/*
 * Checks how the native messaging manifest that lets a browser extension start the bridge program
 * is built, placed and recognised again. Most tests lay out browser folders under a temporary
 * configuration folder, call install, then compare what installed reports with the files on disk.
 * Both calls take the bridge path and the configuration folder as arguments, so the user's own
 * browser profiles stay out of play. The results come back in the order of the browser table,
 * whatever order the folders were made in. The last tests cover the extension identifier, which is
 * derived from a Base64 public key and names the one origin the manifest allows.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "NelvaCore/Calls/BrowserBridge.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using nelva::testing::readFile;
using nelva::testing::TemporaryFolder;
using nelva::testing::writeFile;
using Names = std::vector<std::string>;

// Used as text: no test creates a program at this path, so install has to work without finding one
// there. The expected JSON below spells the path out again, so change both together.
constexpr const char* bridgePath = "/opt/Nelva/bin/nelva-bridge";

// The identifier expected here also appears in the allowed origin of the manifest test, so the two
// must change together. Arc belongs to the table even though the folder tests below expect no
// Linux folder for it.
TEST(BrowserBridge, Constants) {
  EXPECT_EQ(BrowserBridge::hostName, "app.nelva.bridge");
  EXPECT_EQ(BrowserBridge::extensionID(), "hnpadlgmcokbfejiphlnadmgbkocjfei");
  Names names;
  for (const auto& browser : BrowserBridge::browsers) names.emplace_back(browser.name);
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments.
  EXPECT_EQ(names, (Names{"Google Chrome", "Chrome Beta", "Chrome Canary", "Microsoft Edge",
                          "Brave", "Arc", "Vivaldi", "Chromium"}));
}

TEST(BrowserBridge, ManifestIsPrettyJsonWithSortedKeys) {
  const std::string manifest = BrowserBridge::hostManifest(bridgePath);
  const Json json = Json::parse(manifest);
  // Comparing parsed values ignores spacing and key order, so the loop below has to check the
  // layout on the raw text.
  EXPECT_EQ(json, Json::parse(R"({
    "allowed_origins": ["chrome-extension://hnpadlgmcokbfejiphlnadmgbkocjfei/"],
    "description": "Quennavale: hands call captions to the Quennavale app on this Mac",
    "name": "app.nelva.bridge",
    "path": "/opt/Nelva/bin/nelva-bridge",
    "type": "stdio"
  })"));
  // One key per line, in sorted order.
  std::size_t previous = 0;
  for (const char* key :
       {"\"allowed_origins\"", "\"description\"", "\"name\"", "\"path\"", "\"type\""}) {
    SCOPED_TRACE(key);
    const std::size_t at = manifest.find(key);
    // Fatal, because the searches below work backwards from this position and mean nothing once
    // the key is missing.
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(at, previous);
    // The last character before the key that is not a space must be the newline that starts its
    // line. With a brace, a newline and two spaces before the key, the key is at 4 and both
    // searches give 1. A second key on the same line would have a comma or a quote there instead.
    EXPECT_EQ(manifest.rfind('\n', at), manifest.find_last_not_of(' ', at - 1));
    previous = at;
  }
}

// The byte 0xFF cannot occur in UTF-8, so JSON cannot carry this path. The manifest call answers
// with an empty string, while install throws for the same path, as a later test shows.
TEST(BrowserBridge, ManifestOfAPathThatIsNotUTF8IsEmpty) {
  EXPECT_EQ(BrowserBridge::hostManifest("/opt/\xff/nelva-bridge"), "");
}

// A temporary ~/.config layout.
class BrowserFolders : public ::testing::Test {
 protected:
  // Only builds the path. The folder exists once a test creates it, directly or through make.
  fs::path config() const { return folder.path() / ".config"; }
  fs::path browser(std::string_view root) const { return config() / root; }
  fs::path manifest(std::string_view root) const {
    return browser(root) / "NativeMessagingHosts" / "app.nelva.bridge.json";
  }
  // Creates missing parents too, so a nested root such as "BraveSoftware/Brave-Browser" needs one
  // call, and the configuration folder comes into being with it.
  void make(std::string_view root) const { fs::create_directories(browser(root)); }

  // GoogleTest builds a new fixture object for each test, so no test sees the browser folders of
  // another.
  TemporaryFolder folder;
};

TEST_F(BrowserFolders, NoBrowserFolderNoManifest) {
  fs::create_directories(config());
  EXPECT_TRUE(BrowserBridge::hostManifestURLs(config()).empty());
  EXPECT_EQ(BrowserBridge::install(bridgePath, config()), Names{});
  EXPECT_EQ(BrowserBridge::installed(bridgePath, config()), Names{});
  // An empty folder proves that neither install nor the lookups created anything. The folder is
  // made at the top of the test because is_empty throws when its path does not exist.
  EXPECT_TRUE(fs::is_empty(config()));
  // A missing configuration folder is no error either.
  EXPECT_EQ(BrowserBridge::install(bridgePath, folder.path() / "missing"), Names{});
}

// Each browser is found by its own Linux folder, alone.
TEST_F(BrowserFolders, EachBrowserIsFoundInItsLinuxFolder) {
  struct Case {
    const char* name;
    const char* folder;
  };
  const Case cases[] = {
      {"Google Chrome", "google-chrome"},
      {"Chrome Beta", "google-chrome-beta"},
      {"Chrome Canary", "google-chrome-canary"},
      {"Microsoft Edge", "microsoft-edge"},
      {"Brave", "BraveSoftware/Brave-Browser"},
      {"Vivaldi", "vivaldi"},
      {"Chromium", "chromium"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own home. In a shared one the folders of earlier rows would remain, and
    // the size check below would fail from the second row on.
    TemporaryFolder home;
    const fs::path config = home.path() / ".config";
    fs::create_directories(config / c.folder);
    const auto urls = BrowserBridge::hostManifestURLs(config);
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0].first, c.name);
    EXPECT_EQ(urls[0].second, config / c.folder / "NativeMessagingHosts" / "app.nelva.bridge.json");
    EXPECT_EQ(BrowserBridge::install(bridgePath, config), Names{c.name});
    EXPECT_EQ(BrowserBridge::installed(bridgePath, config), Names{c.name});
  }
}

// A layout with every Linux browser, plus the folders macOS would have: all seven get the
// manifest in table order, and nothing is written where no Linux browser looks (Arc has no
// Linux build).
TEST_F(BrowserFolders, EveryLinuxBrowserInTableOrderAndNoMacFolder) {
  // Listed in reverse table order, so a result that merely followed the order of creation would
  // not match. The lists also differ by case alone in places, such as "vivaldi" and "Vivaldi", so
  // the test needs a case-sensitive file system.
  const char* linux[] = {"chromium",
                         "vivaldi",
                         "BraveSoftware/Brave-Browser",
                         "microsoft-edge",
                         "google-chrome-canary",
                         "google-chrome-beta",
                         "google-chrome"};
  const char* mac[] = {"Google/Chrome",
                       "Google/Chrome Beta",
                       "Microsoft Edge",
                       "Arc/User Data",
                       "Vivaldi",
                       "Chromium",
                       "Arc"};
  for (const char* root : linux) make(root);
  for (const char* root : mac) make(root);
  const Names all = {"Google Chrome", "Chrome Beta", "Chrome Canary", "Microsoft Edge",
                     "Brave",         "Vivaldi",     "Chromium"};
  EXPECT_EQ(BrowserBridge::install(bridgePath, config()), all);
  EXPECT_EQ(BrowserBridge::installed(bridgePath, config()), all);
  for (const char* root : linux) {
    SCOPED_TRACE(root);
    EXPECT_EQ(readFile(manifest(root)), BrowserBridge::hostManifest(bridgePath));
  }
  for (const char* root : mac) {
    SCOPED_TRACE(root);
    EXPECT_FALSE(fs::exists(browser(root) / "NativeMessagingHosts"));
  }
}

TEST_F(BrowserFolders, OnlyPresentBrowsersInTableOrder) {
  make("chromium");
  make("BraveSoftware/Brave-Browser");
  // A file with a browser folder's name is not that browser's folder.
  writeFile(browser("google-chrome"), "not a folder");
  fs::create_directories(browser("BraveSoftware"));

  const auto urls = BrowserBridge::hostManifestURLs(config());
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(urls[0].first, "Brave");
  EXPECT_EQ(urls[0].second, manifest("BraveSoftware/Brave-Browser"));
  EXPECT_EQ(urls[1].first, "Chromium");
  EXPECT_EQ(urls[1].second, manifest("chromium"));

  EXPECT_EQ(BrowserBridge::install(bridgePath, config()), (Names{"Brave", "Chromium"}));
  for (const char* root : {"BraveSoftware/Brave-Browser", "chromium"}) {
    SCOPED_TRACE(root);
    EXPECT_EQ(readFile(manifest(root)), BrowserBridge::hostManifest(bridgePath));
  }
  // Install writes into folders that exist already and must not create one for a browser that is
  // absent.
  EXPECT_FALSE(fs::exists(browser("vivaldi")));
  EXPECT_EQ(BrowserBridge::installed(bridgePath, config()), (Names{"Brave", "Chromium"}));
}

TEST_F(BrowserFolders, InstalledComparesThePathExactly) {
  make("google-chrome");
  make("chromium");
  ASSERT_EQ(BrowserBridge::install(bridgePath, config()), (Names{"Google Chrome", "Chromium"}));
  EXPECT_EQ(BrowserBridge::installed(bridgePath, config()), (Names{"Google Chrome", "Chromium"}));
  // Each variant would pass under some looser comparison: ignoring a trailing slash, ignoring
  // case, matching a prefix or trimming spaces. The empty path must not match either.
  for (const char* other : {"/opt/Nelva/bin/nelva-bridge/", "/opt/Nelva/bin/nelva-bridgE",
                            "/opt/Nelva/bin/nelva-bridg", " /opt/Nelva/bin/nelva-bridge", ""}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(BrowserBridge::installed(other, config()), Names{});
  }
}

TEST_F(BrowserFolders, InstallReplacesAnOldManifest) {
  make("vivaldi");
  fs::create_directories(manifest("vivaldi").parent_path());
  // A manifest with nothing but a path is enough for installed to report the browser, so the other
  // keys play no part in that answer.
  writeFile(manifest("vivaldi"), R"({"path":"/old/nelva-bridge"})");
  EXPECT_EQ(BrowserBridge::installed("/old/nelva-bridge", config()), Names{"Vivaldi"});
  EXPECT_EQ(BrowserBridge::install(bridgePath, config()), Names{"Vivaldi"});
  EXPECT_EQ(BrowserBridge::installed("/old/nelva-bridge", config()), Names{});
  EXPECT_EQ(BrowserBridge::installed(bridgePath, config()), Names{"Vivaldi"});
  // Only the manifest is left in the folder: the temporary file was moved over it.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry :
       fs::directory_iterator(manifest("vivaldi").parent_path()))
    ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(BrowserFolders, ForeignOrBrokenManifestsAreLeftOut) {
  struct Case {
    const char* root;
    // Keeps a missing file apart from an empty one: Edge gets no file, Chromium gets one of zero
    // bytes.
    std::optional<std::string> content;  // none: no manifest file at all
  };
  // Unusable content is skipped without an exception, so one bad file does not hide the good one
  // further down the table. The array row holds the right path, but not under a "path" key.
  const Case cases[] = {
      {"google-chrome", R"({"path":5})"},
      {"google-chrome-beta", "not json"},
      {"google-chrome-canary", R"(["/opt/Nelva/bin/nelva-bridge"])"},
      {"microsoft-edge", std::nullopt},
      {"BraveSoftware/Brave-Browser", R"({"name":"app.nelva.bridge","path":null})"},
      {"vivaldi", R"({"path":"/opt/Nelva/bin/nelva-bridge"})"},
      {"chromium", ""},
  };
  for (const auto& c : cases) {
    make(c.root);
    if (c.content) {
      fs::create_directories(manifest(c.root).parent_path());
      writeFile(manifest(c.root), *c.content);
    }
  }
  EXPECT_EQ(BrowserBridge::installed(bridgePath, config()), Names{"Vivaldi"});
}

TEST_F(BrowserFolders, TheFirstWriteErrorStopsTheInstall) {
  make("google-chrome");
  make("microsoft-edge");
  make("chromium");
  // Edge's NativeMessagingHosts is a file, so its folder cannot be made.
  writeFile(browser("microsoft-edge") / "NativeMessagingHosts", "in the way");
  // Table order decides the outcome: Chrome comes before Edge and is already written, Chromium
  // comes after it and is not reached. Nothing is rolled back, so Chrome still counts as
  // installed.
  EXPECT_THROW(BrowserBridge::install(bridgePath, config()), fs::filesystem_error);
  EXPECT_TRUE(fs::exists(manifest("google-chrome")));
  EXPECT_FALSE(fs::exists(manifest("chromium")));
  EXPECT_EQ(BrowserBridge::installed(bridgePath, config()), Names{"Google Chrome"});
}

TEST_F(BrowserFolders, AManifestThatCannotBeSerialisedIsAnErrorAndWritesNothing) {
  make("google-chrome");
  EXPECT_THROW(BrowserBridge::install("/opt/\xff/nelva-bridge", config()), JsonEncodingError);
  // The manifest text must be made before any folder is created; in the other order an empty
  // NativeMessagingHosts would be left behind.
  EXPECT_FALSE(fs::exists(browser("google-chrome") / "NativeMessagingHosts"));
  EXPECT_EQ(BrowserBridge::installed("/opt/\xff/nelva-bridge", config()), Names{});
}

TEST(BrowserBridgeExtensionID, FromAPublicKey) {
  // An RSA key made for this test; the identifier worked out independently of this code.
  const std::string key =
      "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAvN19ek/XETAF6S7ivCtfox8NDL+2ofWUVTcsNu5svER3aRPw"
      "34cvzCIvM3eplXDwot7QTo+EOjE67kXJlb4frcdlQLvLBaKYHXVw4guCmXttUJXgw6Nhv/r5VbPQQMEbYNg/xGSu0pkH"
      "qRifcQL2ALacmTuG/KBZCwdDker1k5bu2I/lGStVSN4Gew422hWaz/rVU/J/MA16SQxk1QAUOE7AO/RNP6kDQERAXkjt"
      "9QHd8fWdZOWMQhPl46PS5ue9S24toHtkUCODXzao6B8aPcL6pPNpf8X5PCVzKB8CEagzLzB5RWA+Imc0SkWOkHGL70gA"
      "V1yXVIJ84uA3+V1AGwIDAQAB";
  const auto id = BrowserBridge::extensionID(key);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, "aleooakbpofeniefdkjpbeabfbagdkem");
}

TEST(BrowserBridgeExtensionID, DigitsMapToTheLettersAToP) {
  // SHA-256("abc") begins ba7816bf 8f01cfea 414140de 5dae2223.
  EXPECT_EQ(BrowserBridge::extensionID("YWJj"), "lkhibglpipabmpokebebeanofnkocccd");
}

TEST(BrowserBridgeExtensionID, TextThatIsNotBase64GivesNone) {
  // Decoding is strict: whitespace is not skipped, the length must be a multiple of four, padding
  // may stand only at the end, and the URL alphabet with "-" and "_" is refused. "YQ==YQ==" fails
  // although each half decodes alone.
  const char* cases[] = {
      "YWJj\n", "YW\nJj",  "YWJj ", " YWJj",  "YWJ",  "YWJj=",    "YW=j",
      "Y===",   "YWJjZA=", "YW*j",  "YWJj-_", "====", "YQ==YQ==",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(BrowserBridge::extensionID(text).has_value());
  }
  // Padding of one and two letters, and no padding, all decode.
  EXPECT_TRUE(BrowserBridge::extensionID("YWI=").has_value());
  EXPECT_TRUE(BrowserBridge::extensionID("YQ==").has_value());
  // The inputs decode to "ab" and "a", so equal identifiers would mean that the final bytes were
  // lost.
  EXPECT_NE(BrowserBridge::extensionID("YWI="), BrowserBridge::extensionID("YQ=="));
}

}  // namespace
}  // namespace nelva
