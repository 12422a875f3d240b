// PDF examinations (page counts, the blank-page removal): the server never
// reads a client's PDF itself. Our examination program (orvane-pdf-examine)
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
#include "pdf-examine/answer.hpp"
#include "process/command_runner.hpp"
#include "queue/pipeline_services.hpp"
#include "runtime/async_semaphore.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/queue_context.hpp"

namespace orvane::queue {

// How many examinations run at once in the whole server.
inline constexpr std::size_t PDF_EXAMINATIONS_AT_ONCE = 2;

// The time limit of one examination. An ordinary PDF takes well under a
// second; a PDF that takes longer is refused as damaged.
inline constexpr std::chrono::seconds PDF_EXAMINATION_TIMEOUT{60};

// The program's memory cap. A page count keeps the page tree's nodes, never
// its pages, in object streams as well as written plainly: 1,000 pages with
// 40 links each and 30,000 plain pages fit in 4 MiB, a million pages in
// 28 MiB (written plainly) or 50 MiB (in object streams), 8,000 pages with
// 40 links each listed in another order than they lie in the object streams
// 16 MiB, a file of 2.5 million objects (its object table and its 17 MB of
// cross-reference stream) 75 MiB. A tree that the count leaves to the PDF
// library (an unusual one) holds every page: 20,000 pages take some 55 MiB,
// 200,000 over 500 MiB and fail at the cap within a second. A converted
// 100-page report with photos takes 14 MiB to take a blank page out. The
// document itself is mapped from its file and does not count. (The test
// build makes the program without AddressSanitizer, which cannot start under
// a cap, so the cap holds there too.)
inline constexpr std::optional<std::uint64_t> PDF_EXAMINATION_MEMORY_LIMIT = 128ULL << 20;

// Prefix of an examination's work folder under the conversion root.
inline constexpr std::string_view PDF_EXAMINATION_FOLDER_PREFIX = "orvane-pdf-";

// What an examination needs of the server.
struct PdfExaminer {
  // The examination program.
  std::filesystem::path program;
  process::CommandRunner run;
  // For the file work around the run (the work folder, the replacement).
  runtime::BlockingPool pool;
  // Marks the work folders as this server's.
  database::DataDir data_dir;
};

// The server's examiner: the services' program and runner, the context's
// pool and data folder.
PdfExaminer pdf_examiner(const runtime::QueueContext& ctx, const PipelineServices& services);

// The permits of the examinations: one is held while an examination runs.
runtime::AsyncSemaphore& pdf_examination_permits();

enum class Examination {
  // The pages of the document's page tree: a "pages" or "refused" answer.
  count,
  // The document without its blank inner pages: a "removed" or "failed"
  // answer. With pages removed, the document is replaced atomically by the
  // program's copy (a hidden temporary file in its folder, with its
  // permission bits, renamed over it); the program itself writes only in its
  // work folder.
  remove_blank_pages,
};

// Runs the examination of `document` once a permit is free. The answer is the
// program's, or one of the server's own: "refused" (file) when the server
// cannot open the document (the system's error as cause), "refused"
// (damaged) when the document ended the program without an answer (its
// memory cap, its time limit, a crash, or output of another form; the reason
// as cause), "failed" when the replacement of the document failed. The error
// (logged where the program ran): the examination could not be run or ended
// by a failure of the server's own means (no work folder, the program could
// not be started, its sandbox failed, a signal nobody asked for killed it, it
// refused its command line), never the document's fault.
boost::asio::awaitable<Result<pdf_examine::Answer>> examine_pdf(PdfExaminer examiner,
                                                                Examination examination,
                                                                std::filesystem::path document);

}  // namespace orvane::queue
