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
// The system's trees that a converter held to its work folder may read (the
// runner cannot hold a child to its files here).
inline constexpr std::array<std::string_view, 0> CONVERTER_SYSTEM_TREES = {};

#else

inline constexpr std::string_view CONVERSION_TEMP_ROOT = "/tmp";
inline constexpr std::string_view DEFAULT_LIBREOFFICE_PROGRAM = "/usr/bin/soffice";
inline constexpr std::array<std::string_view, 2> FONT_DIRS = {"/usr/share/fonts",
                                                              "/usr/local/share/fonts"};
// Our own picture-to-PDF program, installed beside the server executable; it
// takes the command line of the system image tool.
inline constexpr std::string_view IMAGE_TOOL_FILE_NAME = "orvane-image-to-pdf";
// The system's trees that a converter held to its work folder may read:
// programs, libraries, configuration, devices, the kernel's views of itself,
// the font cache, and the places outside /usr where distributions keep part
// of LibreOffice's installation.
inline constexpr std::array<std::string_view, 14> CONVERTER_SYSTEM_TREES = {
    "/usr",
    "/etc",
    "/bin",
    "/sbin",
    "/lib",
    "/lib32",
    "/lib64",
    "/libx32",
    "/proc",
    "/sys",
    "/dev",
    "/var/cache/fontconfig",
    "/var/lib/libreoffice",
    "/var/spool/libreoffice"};

#endif

// Our PDF inspection program (page counts, the blank-page removal),
// installed beside the server executable on every system.
inline constexpr std::string_view PDF_INSPECT_FILE_NAME = "orvane-pdf-inspect";

// A program of ours installed beside `executable`: `file_name` in its folder
// (the bare name when it has none).
std::filesystem::path program_beside(const std::filesystem::path& executable,
                                     std::string_view file_name);

// A program of ours installed beside the server: `file_name` in the folder of
// the running executable (the bare name when that folder cannot be found).
std::filesystem::path program_beside_server(std::string_view file_name);

// The picture-to-PDF program: "/usr/bin/sips" on macOS; elsewhere
// IMAGE_TOOL_FILE_NAME beside the server.
std::filesystem::path image_tool_program();

// The PDF inspection program: PDF_INSPECT_FILE_NAME beside the server.
std::filesystem::path pdf_inspect_program();

// Sends SIGKILL to every process of this user whose environment holds exactly
// `entry` ("NAME=value"): the way to end programs that outlived the server
// that started them. Gives how many were signalled. Where the system does not
// show other processes' environments (macOS), it signals none.
std::size_t kill_processes_with_environment_entry(std::string_view entry);

}  // namespace orvane::process::platform
