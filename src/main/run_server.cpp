#include "main/run_server.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/app_state.hpp"
#include "api/router_setup.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "database/accounts.hpp"
#include "database/database.hpp"
#include "database/legacy_import.hpp"
#include "main/build_app_state.hpp"
#include "main/config.hpp"
#include "main/descriptors.hpp"
#include "process/sandbox.hpp"
#include "queue/background_tasks.hpp"
#include "updates/version.hpp"
#include "vivo/http_server.hpp"

#ifndef ORVANE_DEFAULT_DATA_DIR
#error "the build supplies ORVANE_DEFAULT_DATA_DIR"
#endif

namespace orvane::startup {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

bool has_arg(const std::vector<std::string>& args, std::string_view wanted) {
  return std::find(args.begin(), args.end(), wanted) != args.end();
}

std::string host_port(const asio::ip::address& host, std::uint16_t port) {
  if (host.is_v6()) return fmt::format("[{}]:{}", host.to_string(), port);
  return fmt::format("{}:{}", host.to_string(), port);
}

// Binds the listener before anything touches the store, so a second server
// on a busy port fails without opening the database.
Result<tcp::acceptor> bind_listener(asio::io_context& io, const runtime::ServerConfig& config) {
  const auto fail = [&](const boost::system::error_code& ec) {
    return Error(fmt::format("无法监听 {}:{}；请先停止占用该端口的现有服务",
                             config.host.to_string(), config.port))
        .caused_by(ec.message());
  };
  tcp::endpoint endpoint(config.host, config.port);
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return fail(ec);
  // No child process may inherit the listening socket.
  ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  acceptor.non_blocking(true, ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec && config.host.is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  // A long listen queue holds a burst of connections (a flood among them)
  // until they are accepted, instead of dropping them for the client to try
  // again a second later.
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec);
  return acceptor;
}

// The cores this process may run on (fewer than the machine's when it was started pinned).
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    return std::max(1, CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// Serves until SIGINT or SIGTERM; whichever of the two ends first decides.
asio::awaitable<Status> serve_until_stopped(
    tcp::acceptor& acceptor, std::shared_ptr<const vivo::Router> router,
    vivo::ServeOptions serve_options, std::vector<asio::any_io_executor> connection_executors) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  asio::signal_set signals(executor);
  boost::system::error_code ec;
  signals.add(SIGINT, ec);
  if (ec) {
    std::fprintf(stderr, "无法安装 Ctrl-C 处理器: %s\n", ec.message().c_str());
    std::abort();
  }
  signals.add(SIGTERM, ec);
  if (ec) {
    std::fprintf(stderr, "无法安装 SIGTERM 处理器: %s\n", ec.message().c_str());
    std::abort();
  }
  auto wait_signal = [&]() -> asio::awaitable<void> {
    co_await signals.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  };
  auto outcome = co_await (vivo::serve_http(acceptor, std::move(router), serve_options,
                                            std::move(connection_executors)) ||
                           wait_signal());
  if (outcome.index() == 0) co_return std::get<0>(std::move(outcome));
  log::info(log::SERVER, "收到退出信号，正在断开实时连接");
  co_return Status{};
}

// Serving, then the end of the background tasks while the runtime still runs
// (the connections have ended inside serve_http).
asio::awaitable<Status> serve_then_stop(tcp::acceptor& acceptor,
                                        std::shared_ptr<const vivo::Router> router,
                                        vivo::ServeOptions serve_options,
                                        std::vector<asio::any_io_executor> connection_executors,
                                        std::shared_ptr<api::AppState> state) {
  Status outcome = co_await serve_until_stopped(acceptor, std::move(router), serve_options,
                                                std::move(connection_executors));
  co_await state->stop_tasks();
  co_return outcome;
}

Status run(const std::vector<std::string>& args) {
  // The version line needs no configuration.
  if (has_arg(args, "--version") || has_arg(args, "-V")) {
    std::cout << "orvane-edge-server " << updates::SERVER_VERSION << std::endl;
    return {};
  }

  // Configuration.
  ORVANE_TRY(runtime::ServerConfig config,
             load_server_config(read_process_env, ORVANE_DEFAULT_DATA_DIR));
  const std::filesystem::path data_dir_as_given = config.data_dir;
  // Paths reach external programs later: make them absolute once, here.
  std::error_code path_error;
  auto absolute = std::filesystem::absolute(config.data_dir, path_error);
  if (!path_error) config.data_dir = absolute;

  // Data check.
  if (has_arg(args, "--check-data")) {
    ORVANE_TRY(auto opened, database::blocking::open_database(config.data_dir));
    ORVANE_TRY(bool imported, database::blocking::legacy_import_done(opened.db));
    std::cout << fmt::format("Orvane 数据检查通过：{}（迁移状态：{}）",
                             utf8_lossy(data_dir_as_given.native()), imported ? "true" : "false")
              << std::endl;
    return {};
  }

  asio::io_context io;

  // Listener, before the store is touched.
  ORVANE_TRY(tcp::acceptor acceptor, bind_listener(io, config));

  // Store and the administrator check.
  ORVANE_TRY(auto opened, database::blocking::open_database(config.data_dir));
  ORVANE_TRY(bool admin_present, database::blocking::admin_exists(opened.db));

  // Application state with its background tasks, then the router.
  // The one place that builds the real services; the state hands them to its tasks.
  ORVANE_TRY(auto state, build_app_state(io.get_executor(), opened.db, opened.data_dir, config,
                                         queue::default_pipeline_services(),
                                         queue::pipeline_background_tasks()));
  auto router = api::build_router(state);

  // How the converters are held on this machine: said once, when it is less
  // than the sandbox. The probe starts the sandbox once, before anything is
  // served.
  const process::SandboxSupport& confinement = process::sandbox_support();
  if (auto fallback = process::sandbox_fallback_text(confinement)) {
    log::warn(log::SERVER, *fallback, {{"missing", confinement.missing}});
  }

  // Started line.
  boost::system::error_code ec;
  const auto local = acceptor.local_endpoint(ec);
  if (ec) return Error(ec.message());
  log::info(log::SERVER, "Orvane Vivo Server 已启动",
            {{"address", host_port(local.address(), local.port())},
             {"data", utf8_lossy(config.data_dir.native())}});

  // First-run setup code.
  if (!admin_present) {
    std::cout << fmt::format("\nOrvane Vivo Server 首次初始化验证码：{}\n\n", config.setup_code)
              << std::flush;
  }

  // Serve until a stop signal. One I/O thread per usable core, each with
  // an io_context of its own for its share of the connections; the first is
  // this thread's, which also runs the listener and the background tasks.
  const unsigned io_threads = usable_cores();
  std::vector<std::unique_ptr<asio::io_context>> connection_contexts;
  std::vector<asio::any_io_executor> connection_executors{io.get_executor()};
  for (unsigned i = 1; i < io_threads; ++i) {
    connection_contexts.push_back(std::make_unique<asio::io_context>(1));
    connection_executors.push_back(connection_contexts.back()->get_executor());
  }
  // Connections and their uploads' files get what the open-files limit
  // leaves beside the descriptors open now and a reserve for the server's
  // own work.
  const std::size_t open_files = raise_open_files_limit();
  vivo::ServeOptions serve_options;
  serve_options.max_connections = connection_budget(open_files, open_descriptor_count());
  Status outcome;
  asio::co_spawn(
      io, serve_then_stop(acceptor, std::move(router), serve_options, connection_executors, state),
      [&](std::exception_ptr failure, Status result) {
        if (failure) std::rethrow_exception(failure);
        outcome = std::move(result);
        for (auto& context : connection_contexts) context->stop();
        io.stop();
      });
  std::vector<std::thread> threads;
  for (auto& context : connection_contexts) {
    threads.emplace_back([&context = *context] {
      auto work = asio::make_work_guard(context);
      context.run();
    });
  }
  io.run();
  for (auto& t : threads) t.join();
  // Connections still open end here, before the state they use.
  connection_contexts.clear();
  state->shutdown();
  return outcome;
}

}  // namespace

void report_startup_error(const Error& error) {
  std::cerr << "Error: " << error.report() << std::endl;
}

Status run_server(const std::vector<std::string>& args) {
  // Nothing the server creates is open to group or others; then logging.
  ::umask(077);
  log::install_logging();
  return run(args);
}

}  // namespace orvane::startup
