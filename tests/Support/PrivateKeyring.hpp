#pragma once

// For the script that runs inside a private D-Bus session: `gnome-keyring-daemon --unlock`
// returns once it has forked the daemon, which takes the Secret Service's name on the bus a
// moment later; a test that asked before then would find no keyring. This shell loop waits until
// the name has an owner, for at most ten seconds, and otherwise ends the script with status 98.

namespace nelva::testing {

inline constexpr const char* untilTheSecretServiceAnswers =
    "i=0; until dbus-send --session --print-reply --dest=org.freedesktop.DBus "
    "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets "
    "2>/dev/null | grep -q true; do i=$((i+1)); [ $i -gt 1000 ] && exit 98; sleep 0.01; done";

}  // namespace nelva::testing
