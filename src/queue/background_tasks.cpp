#include "queue/background_tasks.hpp"

#include <utility>

#include "queue/job_tracking.hpp"
#include "queue/page_count_backfill.hpp"
#include "queue/pdf_examination.hpp"
#include "queue/print_worker.hpp"
#include "queue/printer_watch.hpp"

namespace orvane::queue {

BackgroundTasks pipeline_background_tasks() {
  BackgroundTasks tasks;
  tasks.watch_printers = [](database::Database db, events::EventBus bus, runtime::BlockingPool pool,
                            PipelineServices services) {
    return watch_printers(std::move(db), std::move(bus), std::move(pool),
                          {.run = std::move(services.run)});
  };
  tasks.recover_cups_tracking = &recover_cups_tracking;
  tasks.backfill_page_counts = [](runtime::QueueContext ctx, PipelineServices services) {
    PdfExaminer examiner = pdf_examiner(ctx, services);
    return backfill_page_counts(std::move(ctx), std::move(examiner));
  };
  tasks.run_print_queue = &run_print_queue;
  return tasks;
}

}  // namespace orvane::queue
