// The Secret Service backend against a real gnome-keyring. The keyring cannot be started inside
// this process: libsecret's session-bus connection ends the process when its bus goes away. So
// each outer test runs this program again, filtered to the inner tests, inside a private D-Bus
// session (dbus-run-session with a bus of its own that activates nothing), with or without an
// unlocked keyring in it, and asserts that the run passed. The inner tests skip themselves when
// they are not inside such a session.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "NelvaCore/Platform/Secrets/SecretServiceStore.hpp"
#include "tests/Support/PrivateKeyring.hpp"
#include "tests/Support/TestSupport.hpp"

#if defined(__SANITIZE_THREAD__)
// GLib, GIO and libsecret are not built for ThreadSanitizer: they hand memory between their D-Bus
// worker thread and the caller through futexes the sanitizer cannot see, so the allocations and
// copies they make look like races with each other. Only what these libraries do themselves is
// ignored; a race on our own data still shows our frames and is reported.
extern "C" const char* __tsan_default_suppressions() {
  return NELVA_TEST_TSAN_SUPPRESSIONS
      "called_from_lib:libglib-2.0.so.0\n"
      "called_from_lib:libgio-2.0.so.0\n"
      "called_from_lib:libgobject-2.0.so.0\n"
      "called_from_lib:libsecret-1.so.0\n";
}
#endif

namespace nelva {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::PipedProcess;
using testing::TemporaryFolder;

namespace fs = std::filesystem;

constexpr const char* insideVariable = "NELVA_TEST_INSIDE_SECRET_SESSION";

bool insideSession(const char* kind) {
  const char* value = std::getenv(insideVariable);
  return value != nullptr && std::string(value) == kind;
}

SecretBytes bytesOf(const std::string& text) { return SecretBytes(text.begin(), text.end()); }

// The items of the keyring with these attributes, and their labels.
std::vector<std::string> labelsOfItems(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (secrets == nullptr) {
    g_error_free(error);
    return {};
  }
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  GList* items =
      secret_service_search_sync(secrets, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  std::vector<std::string> labels;
  for (GList* item = items; item != nullptr; item = item->next) {
    gchar* label = secret_item_get_label(static_cast<SecretItem*>(item->data));
    labels.push_back(label != nullptr ? label : "");
    g_free(label);
  }
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attributes);
  if (error != nullptr) g_error_free(error);
  g_object_unref(secrets);
  return labels;
}

// ---------------------------------------------------------------------------------------------
// Inside a session with an unlocked keyring.

class SecretServiceInsideKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!insideSession("keyring")) {
      GTEST_SKIP() << "runs inside the private keyring session that "
                      "SecretServiceStoreIntegration.InsideAnUnlockedKeyring starts";
    }
  }
};

TEST_F(SecretServiceInsideKeyring, WritesReadsAndReplacesOneLabelledItem) {
  SecretServiceStore store("app.nelva.connectors");
  EXPECT_FALSE(store.read("connector.gmail").has_value());
  store.write(bytesOf(R"({"token":1})"), "connector.gmail");
  store.write(bytesOf(R"({"token":2})"), "connector.gmail");
  EXPECT_EQ(store.read("connector.gmail"), bytesOf(R"({"token":2})"));
  EXPECT_EQ(labelsOfItems("app.nelva.connectors", "connector.gmail"),
            std::vector<std::string>{SecretServiceStore::label});
}

TEST_F(SecretServiceInsideKeyring, KeepsBinaryBytesWhole) {
  SecretServiceStore store("app.nelva.connectors");
  const SecretBytes bytes = {0x00, 0xFF, 0x10, 0x00, 0x80, 0x7F};
  store.write(bytes, "binary");
  EXPECT_EQ(store.read("binary"), bytes);
}

TEST_F(SecretServiceInsideKeyring, DeleteRemovesAndAnAbsentKeyIsNoError) {
  SecretServiceStore store("app.nelva.connectors");
  EXPECT_NO_THROW(store.delete_("connector.never"));
  store.write(bytesOf("x"), "connector.slack");
  store.delete_("connector.slack");
  EXPECT_FALSE(store.read("connector.slack").has_value());
  EXPECT_TRUE(labelsOfItems("app.nelva.connectors", "connector.slack").empty());
}

TEST_F(SecretServiceInsideKeyring, ServicesKeepTheirOwnItemsUnderOneKey) {
  SecretServiceStore connectors("app.nelva.connectors");
  SecretServiceStore other("app.nelva.mac.huggingface");
  connectors.write(bytesOf("a"), "token");
  other.write(bytesOf("b"), "token");
  EXPECT_EQ(connectors.read("token"), bytesOf("a"));
  EXPECT_EQ(other.read("token"), bytesOf("b"));
  other.delete_("token");
  EXPECT_EQ(connectors.read("token"), bytesOf("a"));
}

// ---------------------------------------------------------------------------------------------
// Inside a session whose bus has no Secret Service and cannot start one.

class SecretServiceInsideEmptyBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!insideSession("empty")) {
      GTEST_SKIP() << "runs inside the private session without a keyring that "
                      "SecretServiceStoreIntegration.OnABusWithoutAKeyring starts";
    }
  }
};

TEST_F(SecretServiceInsideEmptyBus, EveryCallFailsAsUnavailableWithASentence) {
  SecretServiceStore store("app.nelva.connectors");
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE(call);
    try {
      if (call == 0) store.write(bytesOf("x"), "k");
      if (call == 1) store.read("k");
      if (call == 2) store.delete_("k");
      ADD_FAILURE() << "no error";
    } catch (const SecretStoreError& error) {
      EXPECT_EQ(error.kind(), SecretStoreError::Kind::unavailable);
      EXPECT_THAT(error.description(), HasSubstr("Secret Service such as gnome-keyring"));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Inside a session where something owns the service's name and never answers.

class SecretServiceInsideSilentService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!insideSession("silent")) {
      GTEST_SKIP() << "runs inside the private session with a silent service that "
                      "SecretServiceStoreIntegration.WithAServiceThatNeverAnswers starts";
    }
  }
};

TEST_F(SecretServiceInsideSilentService, ACallGivesUpAfterItsTimeout) {
  SecretServiceStore store("app.nelva.connectors", {.timeout = std::chrono::milliseconds(500)});
  const auto started = std::chrono::steady_clock::now();
  try {
    store.write(bytesOf("x"), "k");
    ADD_FAILURE() << "no error";
  } catch (const SecretStoreError& error) {
    EXPECT_EQ(error.kind(), SecretStoreError::Kind::failed);
    EXPECT_THAT(error.description(), HasSubstr("did not answer"));
  }
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::milliseconds(500));
  EXPECT_LT(waited, std::chrono::seconds(10));
}

// ---------------------------------------------------------------------------------------------
// The outer tests.

struct SessionRun {
  std::optional<int> status;
  std::string output;
};

SessionRun runInsideSession(const std::string& kind, const std::string& filter) {
  TemporaryFolder home;
  for (const char* sub : {"run", "data", "config", "cache"}) {
    fs::create_directories(home.path() / sub);
    fs::permissions(home.path() / sub, fs::perms::owner_all, fs::perm_options::replace);
  }
  // A bus that activates no service, so that only the keyring started here can answer.
  testing::writeFile(home.path() / "bus.conf", R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + (home.path() / "run").string() +
                                                   R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
  // The keyring unlocks with the password on its input; the silent service is a D-Bus test
  // tool that takes the name and ignores every message. Either way the session waits until the
  // name has its owner; the empty bus has none.
  const std::string wait = testing::untilTheSecretServiceAnswers;
  const std::string script =
      "case \"$NELVA_TEST_INSIDE_SECRET_SESSION\" in "
      "keyring) printf %s \"$NELVA_TEST_KEYRING_PASSWORD\" | "
      "gnome-keyring-daemon --unlock --components=secrets >/dev/null || "
      "exit 97; " +
      wait +
      ";; "
      "silent) dbus-test-tool black-hole --session "
      "--name=org.freedesktop.secrets & " +
      wait +
      ";; "
      "esac; "
      "exec \"$1\" --gtest_filter=\"$2\" 2>&1";
  const auto self = fs::read_symlink("/proc/self/exe");
  PipedProcess session(*testing::findOnPath("dbus-run-session"),
                       {"--config-file=" + (home.path() / "bus.conf").string(), "--", "sh", "-c",
                        script, "session", self.string(), filter},
                       {{"HOME", home.path().string()},
                        {"XDG_RUNTIME_DIR", (home.path() / "run").string()},
                        {"XDG_DATA_HOME", (home.path() / "data").string()},
                        {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                        {"XDG_CACHE_HOME", (home.path() / "cache").string()},
                        {"DISPLAY", std::nullopt},
                        {"WAYLAND_DISPLAY", std::nullopt},
                        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                        {insideVariable, kind},
                        {"NELVA_TEST_KEYRING", kind == "keyring" ? "1" : "0"},
                        {"NELVA_TEST_KEYRING_PASSWORD", "test-keyring-password"}});
  session.closeInput();
  SessionRun run;
  run.output = session.readToEnd(std::chrono::seconds(120));
  run.status = session.wait(std::chrono::seconds(30));
  return run;
}

constexpr const char* missingTools =
    "dbus-run-session or gnome-keyring-daemon is not installed; scripts/install-deps installs "
    "the Debian packages dbus and gnome-keyring";

bool toolsPresent() {
  return testing::findOnPath("dbus-run-session") && testing::findOnPath("gnome-keyring-daemon");
}

void expectInnerRunPassed(const SessionRun& run) {
  ASSERT_TRUE(run.status.has_value()) << "the session did not end\n" << run.output;
  EXPECT_EQ(*run.status, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("[  PASSED  ]"));
  EXPECT_THAT(run.output, Not(HasSubstr("[  SKIPPED ]")));
  EXPECT_THAT(run.output, Not(HasSubstr("[  FAILED  ]")));
}

TEST(SecretServiceStoreIntegration, InsideAnUnlockedKeyring) {
  if (std::getenv(insideVariable) != nullptr) {
    GTEST_SKIP() << "the launcher itself";
  }
  if (!toolsPresent()) GTEST_SKIP() << missingTools;
  expectInnerRunPassed(runInsideSession("keyring", "SecretServiceInsideKeyring.*"));
}

TEST(SecretServiceStoreIntegration, OnABusWithoutAKeyring) {
  if (std::getenv(insideVariable) != nullptr) {
    GTEST_SKIP() << "the launcher itself";
  }
  if (!toolsPresent()) GTEST_SKIP() << missingTools;
  expectInnerRunPassed(runInsideSession("empty", "SecretServiceInsideEmptyBus.*"));
}

TEST(SecretServiceStoreIntegration, WithAServiceThatNeverAnswers) {
  if (std::getenv(insideVariable) != nullptr) {
    GTEST_SKIP() << "the launcher itself";
  }
  if (!testing::findOnPath("dbus-run-session") || !testing::findOnPath("dbus-test-tool") ||
      !testing::findOnPath("dbus-send")) {
    GTEST_SKIP() << "dbus-run-session, dbus-send or dbus-test-tool is not installed; "
                    "scripts/install-deps installs the Debian packages dbus and dbus-tests";
  }
  expectInnerRunPassed(runInsideSession("silent", "SecretServiceInsideSilentService.*"));
}

TEST(SecretServiceStoreIntegration, WithoutASessionBusEveryCallFailsAsUnavailable) {
  if (std::getenv(insideVariable) != nullptr) {
    GTEST_SKIP() << "the launcher itself";
  }
  TemporaryFolder folder;
  testing::ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS",
                                 "unix:path=" + (folder.path() / "no-bus").string());
  SecretServiceStore store("app.nelva.connectors");
  try {
    store.write(bytesOf("x"), "k");
    FAIL() << "no error";
  } catch (const SecretStoreError& error) {
    EXPECT_EQ(error.kind(), SecretStoreError::Kind::unavailable);
    EXPECT_THAT(error.description(), HasSubstr("No keyring is available"));
  }
}

TEST(SecretServiceStore, RefusesAnEmptyServiceAndATimeoutThatIsNotPositive) {
  EXPECT_THROW(SecretServiceStore(""), std::invalid_argument);
  EXPECT_THROW(SecretServiceStore("s", {.timeout = std::chrono::milliseconds(0)}),
               std::invalid_argument);
}

}  // namespace
}  // namespace nelva
