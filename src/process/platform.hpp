// Platform values of the print pipeline: where conversions work, which
// programs convert, and where fonts live. macOS keeps its own tools and
// folders; Linux uses its counterparts.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace orvane::process::platform {

#ifdef __APPLE__

// Folder under which conversion work folders are created.
inline constexpr std::string_view CONVERSION_TEMP_ROOT = "/private/tmp";
// LibreOffice when no program is configured.
inline constexpr std::string_view DEFAULT_LIBREOFFICE_PROGRAM =
    "/Applications/LibreOffice.app/Contents/MacOS/soffice";
// Font folders listed in the converter's private fonts.conf.
inline constexpr std::array<std::string_view, 2> FONT_DIRS = {"/System/Library/Fonts",
                                                              "/Library/Fonts"};
// The system image tool.
inline constexpr std::string_view SYSTEM_IMAGE_TOOL = "/usr/bin/sips";
// No sandbox and no Landlock here: a confined child has only its work
// folder, its environment and its memory cap.
inline constexpr std::string_view SANDBOX_PROGRAM = "";
inline constexpr std::string_view CONFINE_FILE_NAME = "";
inline constexpr std::array<std::string_view, 0> CONFINED_LIBRARY_VIEW = {};
inline constexpr std::array<std::string_view, 0> CONFINED_CONVERTER_VIEW = {};
inline constexpr std::array<std::string_view, 0> USR_MERGED_FOLDERS = {};
inline constexpr std::array<std::string_view, 1> CONFINED_DEVICES = {"/dev/null"};
inline constexpr std::string_view CONFINED_SOCKET_FOLDER = "/private/tmp";
inline constexpr std::string_view SANDBOX_HOST_NAME = "";

#else

inline constexpr std::string_view CONVERSION_TEMP_ROOT = "/tmp";
inline constexpr std::string_view DEFAULT_LIBREOFFICE_PROGRAM = "/usr/bin/soffice";
inline constexpr std::array<std::string_view, 2> FONT_DIRS = {"/usr/share/fonts",
                                                              "/usr/local/share/fonts"};
// Our own picture-to-PDF program, installed beside the server executable; it
// takes the command line of the system image tool.
inline constexpr std::string_view IMAGE_TOOL_FILE_NAME = "orvane-image-to-pdf";
// The sandbox (Debian's package "bubblewrap").
inline constexpr std::string_view SANDBOX_PROGRAM = "/usr/bin/bwrap";
// Our own program that holds a confined child with Landlock, installed beside
// the server executable.
inline constexpr std::string_view CONFINE_FILE_NAME = "orvane-confine";
// What every confined child sees of the system, read-only at the same paths:
// the programs and libraries and the loader's cache.
inline constexpr std::array<std::string_view, 2> CONFINED_LIBRARY_VIEW = {"/usr",
                                                                          "/etc/ld.so.cache"};
// What a converter sees besides: fontconfig's configuration and cache,
// LibreOffice's configuration and the parts of its installation that Debian
// keeps outside /usr. Never the rest of /etc (passwd, shadow, the server's
// configuration).
inline constexpr std::array<std::string_view, 5> CONFINED_CONVERTER_VIEW = {
    "/etc/fonts", "/etc/libreoffice", "/var/cache/fontconfig", "/var/lib/libreoffice",
    "/var/spool/libreoffice"};
// The top-level folders that a merged /usr turns into links into it; where
// they are folders of their own they are part of the view.
inline constexpr std::array<std::string_view, 6> USR_MERGED_FOLDERS = {
    "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};
// The devices a converter may read; it writes only the first.
inline constexpr std::array<std::string_view, 4> CONFINED_DEVICES = {"/dev/null", "/dev/zero",
                                                                     "/dev/random", "/dev/urandom"};
// Where a converter held by Landlock alone (no sandbox) may make sockets and
// only that: LibreOffice makes its single-instance socket in "/tmp" whatever
// TMPDIR says, and cannot start without it.
inline constexpr std::string_view CONFINED_SOCKET_FOLDER = "/tmp";
// The host name inside the sandbox: the machine's own name is none of a
// document's business.
inline constexpr std::string_view SANDBOX_HOST_NAME = "localhost";

#endif

// Our PDF examination program (page counts, the blank-page removal),
// installed beside the server executable on every system.
inline constexpr std::string_view PDF_EXAMINE_FILE_NAME = "orvane-pdf-examine";

// A program of ours installed beside the server: `file_name` in the folder of
// the running executable (the bare name when that folder cannot be found).
std::filesystem::path program_beside_server(std::string_view file_name);

// The picture-to-PDF program: "/usr/bin/sips" on macOS; elsewhere
// IMAGE_TOOL_FILE_NAME beside the server.
std::filesystem::path image_tool_program();

// The PDF examination program: PDF_EXAMINE_FILE_NAME beside the server.
std::filesystem::path pdf_examine_program();

// The program that holds a confined child with Landlock: CONFINE_FILE_NAME
// beside the server; none on macOS.
std::filesystem::path confine_program();

// Sends SIGKILL to every process of this user whose environment holds exactly
// `entry` ("NAME=value"): the way to end programs that outlived the server
// that started them. Gives how many were signalled. Where the system does not
// show other processes' environments (macOS), it signals none.
std::size_t kill_processes_with_environment_entry(std::string_view entry);

}  // namespace orvane::process::platform
