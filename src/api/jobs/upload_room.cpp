#include "api/jobs/upload_room.hpp"

#include <utility>

#include "api/jobs/field_chunks.hpp"

namespace orvane::api::jobs {

namespace asio = boost::asio;

asio::awaitable<Result<std::uint64_t, Failure>> save_form_file(const AppState& state,
                                                               vivo::DescriptorRoom* room,
                                                               vivo::MultipartReader& body,
                                                               const std::filesystem::path& path,
                                                               FileLimits limits) {
  // The file is closed when save_upload_field returns: its room goes with it.
  ORVANE_CO_TRY(const vivo::DescriptorRoom::Hold file_room, co_await hold_room(room, 1));
  FieldChunks chunks(body);
  // (Named arguments only inside co_await: gcc 12 may destroy a temporary twice.)
  const asio::any_io_executor pool = state.blocking_pool->get_executor();
  co_return co_await uploads::save_upload_field(chunks, path, limits.bytes, limits.megabytes, pool,
                                                limits.empty_message);
}

}  // namespace orvane::api::jobs
