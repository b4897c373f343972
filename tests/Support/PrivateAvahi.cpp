#include "tests/Support/PrivateAvahi.hpp"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <sstream>
#include <thread>

namespace nelva::testing {

namespace fs = std::filesystem;

namespace {

// avahi-browse -p writes a name's spaces and punctuation as \DDD (decimal).
std::string unescape(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      int value = 0;
      auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 4, value);
      if (error == std::errc() && end == text.data() + i + 4) {
        plain.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    plain.push_back(text[i]);
  }
  return plain;
}

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::string field;
  for (char c : line) {
    if (c == separator) {
      fields.push_back(field);
      field.clear();
    } else {
      field.push_back(c);
    }
  }
  fields.push_back(field);
  return fields;
}

// The TXT field: "v=1" "mac=ABC".
std::map<std::string, std::string> txtEntries(const std::string& field) {
  std::map<std::string, std::string> entries;
  std::size_t at = 0;
  while ((at = field.find('"', at)) != std::string::npos) {
    const std::size_t end = field.find('"', at + 1);
    if (end == std::string::npos) break;
    const std::string entry = field.substr(at + 1, end - at - 1);
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) {
      entries[entry] = "";
    } else {
      entries[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    at = end + 1;
  }
  return entries;
}

}  // namespace

PrivateAvahi::PrivateAvahi()
    : folder_(fs::temp_directory_path() / ("nelva-avahi-" + std::to_string(::getpid()))) {
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
  fs::create_directories(folder_);
}

PrivateAvahi::~PrivateAvahi() {
  // The namespace's first process ends when its input closes; the kernel then ends the bus and
  // the daemon with it.
  if (namespace_) namespace_->closeInput();
  namespace_.reset();
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

std::string PrivateAvahi::busAddress() const { return "unix:path=" + (folder_ / "bus").string(); }

std::optional<std::string> PrivateAvahi::start(std::chrono::milliseconds timeout) {
  if (::geteuid() != 0) return "namespaces for a private Avahi daemon need root";
  for (const char* tool : {"/usr/bin/unshare", "/usr/bin/dbus-daemon", "/usr/sbin/avahi-daemon",
                           "/usr/bin/avahi-browse", "/bin/ip"}) {
    if (!fs::exists(tool)) return std::string(tool) + " is not installed";
  }
  const fs::path dir = folder_;
  writeFile(dir / "bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>system</type>\n"
            "  <listen>" +
                busAddress() +
                "</listen>\n"
                "  <auth>EXTERNAL</auth>\n"
                "  <policy context=\"default\">\n"
                "    <allow user=\"*\"/>\n"
                "    <allow own=\"*\"/>\n"
                "    <allow send_type=\"method_call\"/>\n"
                "    <allow send_type=\"signal\"/>\n"
                "    <allow send_requested_reply=\"true\" send_type=\"method_return\"/>\n"
                "    <allow send_requested_reply=\"true\" send_type=\"error\"/>\n"
                "    <allow receive_type=\"method_call\"/>\n"
                "    <allow receive_type=\"method_return\"/>\n"
                "    <allow receive_type=\"error\"/>\n"
                "    <allow receive_type=\"signal\"/>\n"
                "  </policy>\n"
                "</busconfig>\n");
  writeFile(dir / "avahi.conf",
            "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n"
            "[wide-area]\nenable-wide-area=no\n"
            "[publish]\npublish-hinfo=no\npublish-workstation=no\n");
  writeFile(dir / "run.sh",
            "ip link set lo up || exit 3\n"
            "mount -t tmpfs tmpfs /run || exit 4\n"
            "dbus-daemon --config-file=" +
                (dir / "bus.conf").string() +
                " --nofork --nopidfile &\n"
                "i=0; while [ ! -S " +
                (dir / "bus").string() +
                " ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
                "DBUS_SYSTEM_BUS_ADDRESS=" +
                busAddress() + " avahi-daemon -f " + (dir / "avahi.conf").string() +
                " --no-drop-root --no-chroot --no-rlimits --no-proc-title >" +
                (dir / "avahi.log").string() +
                " 2>&1 &\n"
                "echo started\n"
                "read line\n");
  namespace_ = std::make_unique<PipedProcess>(
      "/usr/bin/unshare",
      std::vector<std::string>{"--pid", "--fork", "--kill-child", "--net", "--mount", "/bin/sh",
                               (dir / "run.sh").string()},
      std::map<std::string, std::optional<std::string>>{});
  if (!namespace_->readExactly(8, timeout)) {
    namespace_.reset();
    return "private namespaces are not allowed here (unshare failed)";
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto probe = run("/usr/bin/avahi-browse", {"-pt", "_probe._tcp"});
    probe->closeInput();
    probe->readToEnd(std::chrono::seconds(5));
    if (probe->wait(std::chrono::seconds(5)) == 0) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "the private Avahi daemon did not start: " + readFile(dir / "avahi.log");
}

std::unique_ptr<PipedProcess> PrivateAvahi::run(const std::string& program,
                                                const std::vector<std::string>& arguments) const {
  return std::make_unique<PipedProcess>(
      program, arguments,
      std::map<std::string, std::optional<std::string>>{{"DBUS_SYSTEM_BUS_ADDRESS", busAddress()}});
}

std::vector<BrowsedService> PrivateAvahi::browse(const std::string& type) const {
  auto browser = run("/usr/bin/avahi-browse", {"-rpt", type});
  browser->closeInput();
  const std::string output = browser->readToEnd(std::chrono::seconds(20));
  browser->wait(std::chrono::seconds(5));
  std::vector<BrowsedService> services;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // =;interface;protocol;name;type;domain;host;address;port;txt
    const auto fields = split(line, ';');
    if (fields.size() < 10 || fields[0] != "=") continue;
    BrowsedService service{.name = unescape(fields[3]), .type = fields[4], .domain = fields[5]};
    unsigned port = 0;
    std::from_chars(fields[8].data(), fields[8].data() + fields[8].size(), port);
    service.port = static_cast<std::uint16_t>(port);
    service.txt = txtEntries(fields[9]);
    services.push_back(std::move(service));
  }
  return services;
}

}  // namespace nelva::testing
