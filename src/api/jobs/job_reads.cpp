// The reading operations: the job list page by page and one job with its
// history.
#include <string>
#include <vector>

#include "api/api_impl.hpp"
#include "api/jobs/job_answers.hpp"
#include "api/jobs/job_cursor.hpp"
#include "common/json.hpp"
#include "database/job_events.hpp"
#include "database/jobs.hpp"
#include "model/model_conversions.hpp"

namespace orvane::api {
namespace {

inline constexpr std::string_view CURSOR_INVALID = "分页游标无效";
constexpr std::size_t DEFAULT_PAGE_SIZE = 50;

struct JobPage {
  std::vector<model::Job> jobs;
  // Set only when another page follows.
  std::optional<std::string> next_cursor;  // written as null when absent
};

// Opens and closes the object itself, so serialize_job_list has to append its member without outer
// braces; the comma before "nextCursor" relies on that member being there.
void serialize_job_page(const JobPage& page, std::string& out) {
  out.push_back('{');
  model::serialize_job_list(page.jobs, out);
  out += ",\"nextCursor\":";
  if (page.next_cursor) {
    append_json_string(out, *page.next_cursor);
  } else {
    out += "null";
  }
  out.push_back('}');
}

}  // namespace

vivo::ApiResult ApiImpl::list_jobs(vivo::Call, vivo::ListJobsQuery query) {
  const std::size_t page_size = query.limit ? *query.limit : DEFAULT_PAGE_SIZE;
  std::optional<database::JobCursor> position;
  if (query.cursor) {
    position = jobs::decode_job_cursor(*query.cursor);
    // A cursor that does not decode is refused before the store is asked, not treated as a request
    // for the first page. Without a cursor `position` stays empty.
    if (!position) co_return Refusal(400, CURSOR_INVALID);
  }
  const std::optional<database::JobStatus> status = query.status;

  // One row more than the page tells whether another page follows.
  ORVANE_CO_TRY(auto records, co_await runtime::run_blocking(state_->blocking_pool, [&] {
                  return database::blocking::list_job_records(state_->db, page_size + 1, position,
                                                              status);
                }));
  JobPage page;
  // With a page size of 50 the store is asked for 51 rows. If 51 come, the extra one is dropped
  // and the cursor names the 50th; if 50 or fewer come, this is the last page and the cursor stays
  // unset.
  if (records.size() > page_size) {
    records.resize(page_size);
    // Read after the resize, so that it is the last job sent and not the extra row, which the next
    // page has yet to show.
    const auto& last = records.back();
    page.next_cursor = jobs::encode_job_cursor(database::JobCursor{last.created_at, last.id});
  }
  page.jobs.reserve(records.size());
  for (const auto& record : records) {
    // One record that cannot be converted fails the whole list; no shortened page is sent.
    ORVANE_CO_TRY(auto job, model::job_to_model(record));
    page.jobs.push_back(std::move(job));
  }
  co_return vivo::ApiResponse::json(200, std::move(page), serialize_job_page);
}

vivo::ApiResult ApiImpl::get_job(vivo::Call, Uuid job_id) {
  ORVANE_CO_TRY(auto record, co_await jobs::find_job(*state_, job_id));
  if (!record) co_return Refusal(404, model::JOB_NOT_FOUND_MESSAGE);
  ORVANE_CO_TRY(auto job, model::job_to_model(*record));
  ORVANE_CO_TRY(auto rows, co_await runtime::run_blocking(state_->blocking_pool, [&] {
                  return database::blocking::list_job_events(state_->db, job_id);
                }));
  // Handed over even when empty, unlike job_answer(), which passes std::nullopt in its place.
  std::vector<model::JobEvent> events;
  events.reserve(rows.size());
  // Not const, so that each message can be moved out; `rows` is not read again afterwards.
  for (auto& row : rows) {
    events.push_back(
        model::JobEvent{row.status, std::move(row.message), row.completed_pages, row.occurred_at});
  }
  co_return vivo::ApiResponse::json(200, model::JobDetail{std::move(job), std::move(events)},
                                    model::serialize_job_detail);
}

}  // namespace orvane::api
