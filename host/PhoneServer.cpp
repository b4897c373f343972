#include "PhoneServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "FreedMemoryTrimmer.hpp"
#include "HostOutput.hpp"
#include "InterruptSignals.hpp"
#include "MeetingCommands.hpp"
#include "MeetingRun.hpp"
#include "NelvaCore/Dictation/DictationEngines.hpp"
#include "NelvaCore/Dictation/DictationPipeline.hpp"
#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/Foundation/Environment.hpp"
#include "NelvaCore/Foundation/NelvaFolders.hpp"
#include "NelvaCore/Offload/OffloadInbox.hpp"
#include "NelvaCore/Offload/OffloadPairingStore.hpp"
#include "NelvaCore/Offload/OffloadServer.hpp"
#include "NelvaCore/Offload/PipelineOffloadBackend.hpp"
#include "NelvaCore/Text/ControlEscapes.hpp"
#include "PhoneNetwork.hpp"
#include "PlainWords.hpp"

namespace nelva::host {

namespace {

using namespace exitStatus;

// How long a new pairing link can be used.
constexpr double pairingValidSeconds = 600;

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

MeetingLanguage meetingLanguage(LanguageChoice choice) {
  switch (choice) {
    case LanguageChoice::english: return MeetingLanguage::english;
    case LanguageChoice::bangla: return MeetingLanguage::bangla;
    case LanguageChoice::auto_: return MeetingLanguage::banglish;
  }
  return MeetingLanguage::banglish;
}

}  // namespace

int servePhones(const PhoneServeRequest& request, std::FILE* out, std::FILE* err) {
  const InterruptSignals stop;
  try {
    auto store = std::make_shared<OffloadFilePairingStore>(OffloadFilePairingStore::macDefault());
    const std::string macID = store->macID();
    const std::string macName = machineName();
    const std::uint16_t port = request.port != 0 ? request.port : freePort(request.address);

    const BanglaStackPaths paths = BanglaStackPaths::fromEnvironment(processEnvironment());
    auto backend = PipelineOffloadBackend::make(
        DictationPipeline::make(
            DictationEngines::make(paths, ModelOverrides::fromEnvironment(processEnvironment())),
            PipelineSettings{}),
        {"english"});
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

PhoneMeetingWorker::PhoneMeetingWorker(std::FILE* out, std::FILE* err)
    : out_(out), err_(err), thread_([this](std::stop_token stop) {
        while (auto job = jobs_.next(stop)) {
          ProgressLines lines(err_);
          lines.say("finishing the meeting " + job->id + " from the phone");
          // The phone is told the meeting is done once this returns: the shared pool's work
          // ends on its own while the server goes on.
          const MeetingRunSettings settings{.language = meetingLanguage(job->choice),
                                            .notesLanguage = NotesLanguageChoice::sameAsMeeting,
                                            .drainSharedTasks = false};
          finishStoredMeeting(job->id, settings, stop, lines, out_);
          const std::lock_guard lock(mutex_);
          std::erase(busy_, job->id);
        }
      }) {}

PhoneMeetingWorker::~PhoneMeetingWorker() { stop(); }

void PhoneMeetingWorker::process(const std::string& id, LanguageChoice choice) {
  {
    const std::lock_guard lock(mutex_);
    busy_.push_back(id);
  }
  jobs_.yield(Job{id, choice});
}

bool PhoneMeetingWorker::isBusy(const std::string& id) const {
  const std::lock_guard lock(mutex_);
  return std::ranges::find(busy_, id) != busy_.end();
}

void PhoneMeetingWorker::stop() {
  jobs_.finish();
  thread_.requestStop();
  thread_.join();
}

}  // namespace nelva::host
