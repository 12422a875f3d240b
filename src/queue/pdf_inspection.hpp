// PDF inspections (page counts, the blank-page removal): the server never
// reads a client's PDF itself. Our inspection program (orvane-pdf-inspect)
// reads it as a confined child, in a work folder of its own, under a memory
// cap and a time limit, and the server takes only its one-line answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "database/database.hpp"
#include "pdf-inspect/answer.hpp"
#include "process/command_runner.hpp"
#include "queue/pipeline_services.hpp"
#include "runtime/async_semaphore.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/queue_context.hpp"

namespace orvane::queue {

// How many inspections run at once in the whole server.
inline constexpr std::size_t PDF_INSPECTIONS_AT_ONCE = 2;

// The time limit of one inspection. An ordinary PDF takes well under a
// second; a PDF that takes longer is refused as damaged.
inline constexpr std::chrono::seconds PDF_INSPECTION_TIMEOUT{60};

// The program's memory cap. A 2,000-page document takes it some 14 MiB, a
// converted 100-page report with photos 9 MiB to count and 14 MiB to take a
// blank page out; a page tree of 200,000 pages would take 550 MiB and fails
// at the cap within a second. The document itself is mapped from its file and
// does not count. (The test build makes the program without AddressSanitizer,
// which cannot start under a cap, so the cap holds there too.)
inline constexpr std::optional<std::uint64_t> PDF_INSPECTION_MEMORY_LIMIT = 128ULL << 20;

// Prefix of an inspection's work folder under the conversion root.
inline constexpr std::string_view PDF_INSPECTION_FOLDER_PREFIX = "orvane-pdf-";

// What an inspection needs of the server.
struct PdfInspector {
  // The inspection program.
  std::filesystem::path program;
  process::CommandRunner run;
  // For the file work around the run (the work folder, the replacement).
  runtime::BlockingPool pool;
  // Marks the work folders as this server's.
  database::DataDir data_dir;
};

// The server's inspector: the services' program and runner, the context's
// pool and data folder.
PdfInspector pdf_inspector(const runtime::QueueContext& ctx, const PipelineServices& services);

// The permits of the inspections: one is held while an inspection runs.
runtime::AsyncSemaphore& pdf_inspection_permits();

enum class Inspection {
  // The pages of the document's page tree: a "pages" or "refused" answer.
  count,
  // The document without its blank inner pages: a "removed" or "failed"
  // answer. With pages removed, the document is replaced atomically by the
  // program's copy (a hidden temporary file in its folder, with its
  // permission bits, renamed over it); the program itself writes only in its
  // work folder.
  remove_blank_pages,
};

// Runs the inspection of `document` once a permit is free. The answer is the
// program's, or one of the server's own: "refused" (file) when the server
// cannot open the document (the system's error as cause), "refused"
// (damaged) when the program gave no answer (its memory cap, its time limit,
// a crash, or output of another form; the reason as cause), "failed" when the
// replacement of the document failed. The error: the inspection could not be
// run at all (no work folder, the program cannot be started).
boost::asio::awaitable<Result<pdf_inspect::Answer>> inspect_pdf(PdfInspector inspector,
                                                                Inspection inspection,
                                                                std::filesystem::path document);

}  // namespace orvane::queue
