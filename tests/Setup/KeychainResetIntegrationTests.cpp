// Clearing the application's keychain items against a real gnome-keyring. libsecret ends the
// process when its session bus goes away, so the outer test runs this program again, filtered
// to the inner test, inside a private D-Bus session with an unlocked keyring of its own, and
// asserts that the inner run passed. The inner test skips itself outside such a session.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "NelvaCore/Platform/Secrets/SecretServiceStore.hpp"
#include "NelvaCore/Setup/AppDataReset.hpp"
#include "tests/Setup/SetupTestFiles.hpp"
#include "tests/Support/PrivateKeyring.hpp"

#if defined(__SANITIZE_THREAD__)
// GLib, GIO and libsecret hand memory between their D-Bus worker thread and the caller through
// futexes ThreadSanitizer cannot see; only what those libraries do themselves is ignored.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libglib-2.0.so.0\n"
         "called_from_lib:libgio-2.0.so.0\n"
         "called_from_lib:libgobject-2.0.so.0\n"
         "called_from_lib:libsecret-1.so.0\n";
}
#endif

namespace nelva {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* insideVariable = "NELVA_TEST_INSIDE_KEYCHAIN_RESET";

SecretBytes bytes(const std::string& text) { return SecretBytes(text.begin(), text.end()); }

TEST(KeychainResetInside, DeletesEveryItemOfTheNamedServicesOnly) {
  if (std::getenv(insideVariable) == nullptr) GTEST_SKIP() << "runs inside its own session";
  SecretServiceStore connectors("app.nelva.connectors");
  SecretServiceStore hub("app.nelva.mac.huggingface");
  SecretServiceStore other("app.other");
  connectors.write(bytes("a"), "connector.gmail");
  connectors.write(bytes("b"), "connector.slack");
  hub.write(bytes("token"), "token");
  other.write(bytes("keep"), "k");

  AppDataReset::clearKeychain({"app.nelva.missing"});  // a service without items: nothing
  EXPECT_EQ(connectors.read("connector.gmail"), bytes("a"));
  AppDataReset::clearKeychain(AppDataReset::keychainServices());
  EXPECT_EQ(connectors.read("connector.gmail"), std::nullopt);
  EXPECT_EQ(connectors.read("connector.slack"), std::nullopt);
  EXPECT_EQ(hub.read("token"), std::nullopt);
  EXPECT_EQ(other.read("k"), bytes("keep"));
  AppDataReset::clearKeychain({});
  EXPECT_EQ(other.read("k"), bytes("keep"));
}

TEST(KeychainReset, ClearsTheApplicationsItemsInAPrivateKeyring) {
  if (std::getenv(insideVariable) != nullptr) GTEST_SKIP() << "the launcher itself";
  if (!testing::findOnPath("dbus-run-session") || !testing::findOnPath("gnome-keyring-daemon")) {
    GTEST_SKIP() << "scripts/install-deps installs dbus and gnome-keyring";
  }
  testing::TemporaryFolder home;
  for (const char* sub : {"run", "data", "config", "cache"}) {
    fs::create_directories(home.path() / sub);
    fs::permissions(home.path() / sub, fs::perms::owner_all, fs::perm_options::replace);
  }
  // A bus that activates nothing, so only the keyring started below answers.
  testing::touch(home.path() / "bus.conf",
                 "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                 "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><type>session</type><listen>unix:dir=" +
                     (home.path() / "run").string() +
                     "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                     "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                     "<allow own=\"*\"/></policy></busconfig>\n");
  const std::string script =
      std::string(
          "printf %s reset-password | gnome-keyring-daemon --unlock --components=secrets "
          ">/dev/null || exit 97; ") +
      testing::untilTheSecretServiceAnswers +
      "; exec \"$1\" --gtest_filter='KeychainResetInside.*' 2>&1";
  testing::PipedProcess session(
      *testing::findOnPath("dbus-run-session"),
      {"--config-file=" + (home.path() / "bus.conf").string(), "--", "sh", "-c", script, "session",
       fs::read_symlink("/proc/self/exe").string()},
      {{"HOME", home.path().string()},
       {"XDG_RUNTIME_DIR", (home.path() / "run").string()},
       {"XDG_DATA_HOME", (home.path() / "data").string()},
       {"XDG_CONFIG_HOME", (home.path() / "config").string()},
       {"XDG_CACHE_HOME", (home.path() / "cache").string()},
       {"DISPLAY", std::nullopt},
       {"WAYLAND_DISPLAY", std::nullopt},
       {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
       {insideVariable, "1"}});
  session.closeInput();
  const std::string output = session.readToEnd(std::chrono::seconds(120));
  const auto status = session.wait(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << output;
  EXPECT_EQ(*status, 0) << output;
  EXPECT_THAT(output, HasSubstr("[  PASSED  ] 1 test"));
  EXPECT_THAT(output, Not(HasSubstr("SKIPPED")));
}

}  // namespace
}  // namespace nelva
