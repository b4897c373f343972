#include "PhoneHost.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "FreedMemoryTrimmer.hpp"
#include "HostInputs.hpp"
#include "HostOutput.hpp"
#include "InterruptSignals.hpp"
#include "LinuxEngines.hpp"
#include "NelvaCore/Dictation/AudioCapture.hpp"
#include "NelvaCore/Dictation/DictationPipeline.hpp"
#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/Foundation/Environment.hpp"
#include "NelvaCore/Foundation/NelvaFolders.hpp"
#include "NelvaCore/Foundation/OwnedTask.hpp"
#include "NelvaCore/Foundation/TaskPool.hpp"
#include "NelvaCore/Meetings/Capture/ImportFiles.hpp"
#include "NelvaCore/Offload/OffloadDictation.hpp"
#include "NelvaCore/Offload/OffloadDiscovery.hpp"
#include "NelvaCore/Offload/OffloadInbox.hpp"
#include "NelvaCore/Offload/OffloadPairingStore.hpp"
#include "NelvaCore/Offload/OffloadServer.hpp"
#include "NelvaCore/Offload/PipelineOffloadBackend.hpp"
#include "NelvaCore/Platform/FileAudioBackend.hpp"
#include "NelvaCore/Platform/Network/NetworkQueue.hpp"
#include "NelvaCore/Text/ControlEscapes.hpp"
#include "PhoneMeetings.hpp"
#include "PlainWords.hpp"

namespace nelva::host {

namespace {

using namespace std::chrono_literals;

using namespace exitStatus;

// How long a new pairing link can be used.
constexpr double pairingValidSeconds = 600;
// How long the phone looks for the server's advertisement before it takes the link's address.
constexpr auto discoveryTimeout = 3s;
constexpr auto openTimeout = 10s;
// How long the phone waits for the final after its last sample.
constexpr auto finalTimeout = 60s;

std::string machineName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "Linux";
  return name;
}

// A port nobody listens on right now, so that the link can name it before the server starts.
std::uint16_t freePort(const std::string& address) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (address.empty() || ::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    length = sizeof *v6;
  } else {
    throw std::runtime_error("not a numeric address: " + address);
  }
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    throw std::runtime_error(std::string("cannot make a socket: ") + std::strerror(errno));
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) == 0) {
    port = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
  }
  const int error = errno;
  ::close(fd);
  if (port == 0)
    throw std::runtime_error(std::string("cannot find a free port: ") + std::strerror(error));
  return port;
}

// Names and texts in the events come from the phones: shown with their controls escaped.
std::string describe(const OffloadServerEvent& event) {
  return TextEscapes::controlsEscaped(std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, OffloadServerEvent::Listening>) {
          return "listening on port " + std::to_string(value.port);
        } else if constexpr (std::is_same_v<T, OffloadServerEvent::Advertising>) {
          return "advertised on the local network as \"" + value.name + "\"";
        } else if constexpr (std::is_same_v<T, OffloadServerEvent::ListenerFailed>) {
          return "the listener failed: " + value.text;
        } else if constexpr (std::is_same_v<T, OffloadServerEvent::Connected>) {
          return "phone connected: " + value.device;
        } else if constexpr (std::is_same_v<T, OffloadServerEvent::Refused>) {
          if (isPairingKeyMismatch(value.text)) {
            return "phone refused: its pairing key does not match (it must pair again with a new "
                   "link)";
          }
          return "phone refused: " + value.text;
        } else if constexpr (std::is_same_v<T, OffloadServerEvent::SessionStarted>) {
          return "dictation started (" + value.language + ")";
        } else if constexpr (std::is_same_v<T, OffloadServerEvent::SessionFinished>) {
          return "dictation finished: \"" + value.text + "\"";
        } else if constexpr (std::is_same_v<T, OffloadServerEvent::SessionFailed>) {
          return "dictation failed: " + value.text;
        } else {
          return "phone disconnected: " + value.device;
        }
      },
      event.value));
}

// After these the memory of the connection or dictation that ended may go back to the system.
bool endsASession(const OffloadServerEvent& event) {
  return std::holds_alternative<OffloadServerEvent::SessionFinished>(event.value) ||
         std::holds_alternative<OffloadServerEvent::SessionFailed>(event.value) ||
         std::holds_alternative<OffloadServerEvent::Disconnected>(event.value);
}

}  // namespace

void endNetworkThreads() {
  // A connection's queue thread ends a moment after its last owner lets go; one that outlived
  // main() would meet an OpenSSL already cleaned up and leave its TLS state behind.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (NetworkQueue::runningThreads() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  TaskPool::shared().waitUntilIdle(deadlineAfter(30));
}

std::shared_ptr<OffloadClient> connectAsPhone(const OffloadPairing& pairing, std::FILE* err) {
  const auto found = OffloadDiscovery::find(pairing, discoveryTimeout);
  if (!found) {
    sayTo(err, "cannot find " + pairing.macName +
                   ": it is not advertised here and the link holds no address");
    return nullptr;
  }
  sayTo(err, "found " + pairing.macName + " at " + found->endpoint.description() + " (" +
                 found->via + ")");
  auto client = OffloadClient::make(found->endpoint, pairing);
  const OffloadWelcome welcome =
      client->connect("nelva phone on " + machineName(), "0.1", openTimeout);
  sayTo(err, "connected to " + welcome.macName + " over " + client->tlsDescription() + " in " +
                 std::to_string(int(client->connectMs())) + " ms");
  return client;
}

int servePhones(const PhoneServeRequest& request, std::FILE* out, std::FILE* err) {
  const InterruptSignals stop;
  try {
    auto store = std::make_shared<OffloadFilePairingStore>(OffloadFilePairingStore::macDefault());
    const std::string macID = store->macID();
    const std::string macName = machineName();
    const std::uint16_t port = request.port != 0 ? request.port : freePort(request.address);

    const BanglaStackPaths paths = BanglaStackPaths::fromEnvironment(processEnvironment());
    auto backend = PipelineOffloadBackend::make(
        DictationPipeline::make(linuxEngines(paths), PipelineSettings{}), {"english"});
    sayTo(err, "preparing the English recogniser ...");
    backend->prewarm();

    // The pairing is stored before the listener starts, so that its key is among the
    // listener's: a new pairing takes effect only when a listener starts.
    const std::string linkHost = request.address.empty() ? macName : request.address;
    const OffloadPairing pending =
        OffloadServer::newPairing(*store, macID, macName, linkHost, port, pairingValidSeconds);
    // Meetings that phones upload are stored in the library and finished one after another.
    PhoneMeetingWorker meetings(out, err);
    // Held by the server's event handler, which a connection's last event may still run.
    auto trimmer = std::make_shared<FreedMemoryTrimmer>();
    auto inbox = std::make_shared<OffloadInbox>(
        std::make_shared<InMemoryHistoryStore>(), std::make_shared<MeetingLibrary>(),
        NelvaFolders::root() / "LAN" / "Inbox",
        OffloadInbox::Callbacks{
            .keepsHistory = {},
            .process = [&meetings](const std::string& id,
                                   LanguageChoice choice) { meetings.process(id, choice); },
            .isBusy = [&meetings](const std::string& id) { return meetings.isBusy(id); },
            .changed = {}});
    auto server = OffloadServer::make({.macID = macID,
                                       .macName = macName,
                                       .store = store,
                                       .backend = backend,
                                       .port = port,
                                       .library = inbox,
                                       .events =
                                           [err, trimmer](const OffloadServerEvent& event) {
                                             sayTo(err, "phone server: " + describe(event));
                                             if (endsASession(event)) trimmer->request();
                                           },
                                       .listenAddress = request.address});
    server->start();
    sayTo(err, "pair a phone within " + std::to_string(int(pairingValidSeconds / 60)) +
                   " minutes with this link (it holds the pairing key: show it to nobody else):");
    std::fputs((pending.pairingURL() + "\n").c_str(), out);
    std::fflush(out);

    stop.wait();
    sayTo(err, "stopping the phone server");
    server->shutdown();
    server.reset();
    meetings.stop();
    backend.reset();
    endNetworkThreads();
    return succeeded;
  } catch (const std::exception& error) {
    sayTo(err, std::string("phone server: ") + error.what());
    return failed;
  }
}

std::optional<OffloadPairing> readPairing(const LinkSource& source, std::FILE* err) {
  std::string link;
  try {
    link = readPairingLink(source);
  } catch (const std::exception& error) {
    sayTo(err, error.what());
    return std::nullopt;
  }
  auto pairing = OffloadPairing::fromPairingURL(link);
  if (!pairing)
    sayTo(err, "not a pairing link (nelva-pair://v1?...): " + link.substr(0, 20) + "...");
  return pairing;
}

int dictateAsPhone(const PhoneDictateRequest& request, std::FILE* out, std::FILE* err) {
  const auto pairing = readPairing(request.link, err);
  if (!pairing) return badInput;
  std::shared_ptr<FileAudioBackend> file;
  std::optional<MeetingImport::ConvertedAudio> converted;
  try {
    file = MeetingImport::playableFile(request.file, converted);
  } catch (const std::exception& error) {
    sayTo(err, error.what());
    return badInput;
  }

  try {
    auto client = connectAsPhone(*pairing, err);
    if (!client) return failed;

    auto dictation = client->startDictation(std::string(toString(request.language)));
    OwnedTask partials([dictation, err](std::stop_token stop) {
      while (auto partial = dictation->partials().next(stop)) sayTo(err, "… " + partial->text);
    });
    auto capture = AudioCapture::make(60, {.backend = file});
    capture->onSamples = [dictation](const std::vector<float>& samples) {
      dictation->append(samples);
    };
    capture->start();
    const double seconds = double(file->totalFrames()) / std::max(file->format().sampleRate, 1.0);
    file->waitUntilFinished(std::chrono::milliseconds(std::int64_t(seconds * 1000) + 30'000));
    capture->stop();

    const auto [final, timing] = dictation->stop(finalTimeout);
    partials.join();
    const bool gotText = !final.text.empty();
    if (gotText) std::fputs((final.text + "\n").c_str(), out);
    if (request.report) std::fputs((JsonFields::compact(Json(timing)) + "\n").c_str(), out);
    std::fflush(out);
    sayTo(err, "the server finished in " + std::to_string(int(timing.macFinishMs)) + " ms; " +
                   std::to_string(timing.bytesSent) + " bytes sent, " +
                   std::to_string(timing.bytesReceived) + " received");
    client->close();
    // Every owner of the connection lets go (the capture's handler holds the dictation, which
    // holds the client) before its threads are waited for.
    capture.reset();
    dictation.reset();
    client.reset();
    endNetworkThreads();
    return gotText ? succeeded : failed;
  } catch (const std::exception& error) {
    sayTo(err, "phone dictation: " + plainError(error));
    // The connection that failed still has its threads ending: they must not outlive main().
    endNetworkThreads();
    return failed;
  }
}

}  // namespace nelva::host
