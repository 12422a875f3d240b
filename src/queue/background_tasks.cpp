#include "queue/background_tasks.hpp"

#include <utility>

#include "queue/job_tracking.hpp"
#include "queue/page_count_backfill.hpp"
#include "queue/pdf_inspection.hpp"
#include "queue/print_worker.hpp"
#include "queue/printer_watch.hpp"

namespace orvane::queue {

runtime::BackgroundTasks pipeline_background_tasks(PipelineServices services) {
  runtime::BackgroundTasks tasks;
  tasks.watch_printers = [services](database::Database db, events::EventBus bus,
                                    runtime::BlockingPool pool) {
    return watch_printers(std::move(db), std::move(bus), std::move(pool), {.run = services.run});
  };
  tasks.recover_cups_tracking = [services](runtime::QueueContext ctx) {
    return recover_cups_tracking(std::move(ctx), services);
  };
  tasks.backfill_page_counts = [services](runtime::QueueContext ctx) {
    PdfInspector inspector = pdf_inspector(ctx, services);
    return backfill_page_counts(std::move(ctx), std::move(inspector));
  };
  tasks.run_print_queue = [services](runtime::QueueContext ctx,
                                     runtime::PrintQueueReceiver receiver) {
    return run_print_queue(std::move(ctx), std::move(receiver), services);
  };
  return tasks;
}

}  // namespace orvane::queue
