/*
 * Builds the help from two fixed blocks and a closing part that depends on where the program lies.
 * With a path, helpText derives the install prefix and looks there for the protocol reference. If
 * that is a regular file, the installed paths are named; otherwise, or without a path, the text
 * points to the source tree.
 */
#include "app/help_text.h"

#include <filesystem>
#include <system_error>

namespace quorvel {
namespace {

constexpr const char* kUsageLine =
    "Usage: quorvel-bridge [--probe] [--strict] [--log-level LEVEL] [--help] [--version]\n";
// Starts and ends with an empty line, which sets it apart from the usage line before it and the
// closing part after it.
constexpr const char* kDescription =
    "\n"
    "Background bridge driven by its parent over stdin/stdout, one JSON object per line.\n"
    "\n"
    "  --probe            log a notice at start; press controller buttons to see the events\n"
    "  --strict           for development: a \"warning\" event for every command that was\n"
    "                     accepted but is most likely wrong\n"
    "  --log-level LEVEL  diagnostics on stderr: error, warning, info or debug (default: none)\n"
    "  -h, --help         print this help and exit\n"
    "  -V, --version      print the version and exit\n"
    "\n"
    "Environment:\n"
    "  QUORVEL_BRIDGE_LOG=LEVEL  the diagnostics level when --log-level is not given\n"
    "  QUORVEL_BRIDGE_NO_JOY=1   do not look for controllers\n"
    "  QUORVEL_BRIDGE_VHID=PATH  also take controllers from a virtual HID socket there\n"
    "  QUORVEL_BRIDGE_AUDIO_DEVICE=NAME     ALSA capture device for speech (default \"default\")\n"
    "  QUORVEL_BRIDGE_SPEECH_MODELS=DIR     recogniser models: DIR/<language>/ (en-US is built "
    "in)\n"
    "  QUORVEL_BRIDGE_SPEECH_LOG=1          show the recogniser's own log on stderr\n"
    "\n";

bool isFile(const std::filesystem::path& path) {
  // With an error code the check does not throw on a file system error; an unreadable path counts
  // as no file, and the help still prints.
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::string_view usageLine() { return kUsageLine; }

std::string helpText(const std::optional<std::string>& executablePath) {
  std::string text = kUsageLine;
  text += kDescription;
  if (executablePath) {
    // bin/quorvel-bridge -> the prefix it was installed under
    const auto prefix = std::filesystem::path(*executablePath).parent_path().parent_path();
    const auto reference = prefix / QUORVEL_INSTALL_DOCDIR / "protocol.md";
    // A package gzips the page; an install from the build tree leaves it as it is.
    auto manual = prefix / QUORVEL_INSTALL_MANDIR / "man1" / "quorvel-bridge.1.gz";
    // Drops only the last extension: "quorvel-bridge.1.gz" becomes "quorvel-bridge.1".
    if (!isFile(manual)) manual.replace_extension();
    // The reference alone decides whether this counts as an installed bridge; the manual's path is
    // just printed along with it.
    if (isFile(reference)) {
      text += "Commands and events: " + reference.string() + "\n";
      text += "Manual page: man quorvel-bridge (" + manual.string() + ")\n";
      return text;
    }
  }
  // Reached both without a path and when no reference lies under the prefix.
  text +=
      "Commands and events: docs/protocol.md in the source tree (installed as\n"
      "share/doc/quorvel-bridge/protocol.md; the manual page is man quorvel-bridge).\n";
  return text;
}

}  // namespace quorvel
