/*
 * Runs the Node development service as a child process and sends requests to its control port.
 * start() turns the options into arguments, spawns the child with pipes on its stdin and stdout,
 * and reads its two ports from the first line it prints. The DevService object owns the process,
 * and its destructor ends and reaps it. Control calls go through curl and block the calling
 * thread.
 */
#include "tests/support/dev_service.h"

#include <curl/curl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace kiv::testing {

std::string DevService::sourceDir() {
  if (const char* dir = std::getenv("KIV_SOURCE_DIR")) return dir;
  return KIV_TEST_SOURCE_DIR;
}

std::unique_ptr<DevService> DevService::start(const Options& options) {
  std::string script = sourceDir() + "/tests/service/server.js";
  std::vector<std::string> args = {"node", script, "--quiet"};
  if (!options.tlsCert.empty()) {
    args.insert(args.end(), {"--tls-cert", options.tlsCert, "--tls-key", options.tlsKey});
  }
  if (options.pingIntervalMs > 0) {
    args.insert(args.end(), {"--ping-interval", std::to_string(options.pingIntervalMs)});
  }
  if (options.pingTimeoutMs > 0) {
    args.insert(args.end(), {"--ping-timeout", std::to_string(options.pingTimeoutMs)});
  }
  if (options.deflateThreshold > 0) {
    args.insert(args.end(), {"--deflate-threshold", std::to_string(options.deflateThreshold)});
  }
  // The pointers lead into the strings of args, so args must not change until the child is
  // spawned; the null ends the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return nullptr;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The child must not keep the parent's ends: with its own copy of in[1] open it would not see
  // end of file on stdin when this process closes its end or dies.
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid;
  int rc = posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return nullptr;
  }

  // Owned from here on, so the early return below also stops and reaps the child.
  std::unique_ptr<DevService> service(new DevService());
  service->pid_ = pid;
  service->stdinFd_ = in[1];
  service->tls_ = !options.tlsCert.empty();

  // The service prints one JSON line with its ports when it is ready.
  std::string line;
  char c;
  pollfd fd{out[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos) {
    // The 20 seconds apply to each byte, not to the whole line. A child that exits early gives end
    // of file, and the empty or cut line then fails the parse.
    if (::poll(&fd, 1, 20000) <= 0 || ::read(out[0], &c, 1) != 1) break;
    line.push_back(c);
  }
  ::close(out[0]);
  auto ready = nlohmann::json::parse(line, nullptr, false);
  if (!ready.is_object() || !ready.contains("apiPort")) return nullptr;
  service->apiPort_ = ready["apiPort"].get<int>();
  service->controlPort_ = ready["controlPort"].get<int>();
  return service;
}

std::unique_ptr<DevService> DevService::startOrAbort(const Options& options) {
  auto service = start(options);
  if (!service) {
    std::fprintf(stderr, "the development service did not start (is scripts/setup done?)\n");
    std::abort();
  }
  return service;
}

DevService::~DevService() {
  if (stdinFd_ >= 0) ::close(stdinFd_);
  // kill() with -1 would signal every process it may reach, so an unset pid_ must be skipped.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string DevService::apiBaseURL() const {
  return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(apiPort_);
}

static size_t collect(char* data, size_t size, size_t n, void* out) {
  // curl may deliver a body in several pieces, and a returned count that differs from the one
  // received aborts the transfer.
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

nlohmann::json DevService::control(const std::string& method, const std::string& path,
                                   const nlohmann::json& body) {
  CURL* curl = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(controlPort_) + path;
  std::string payload = body.dump();
  std::string answer;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // curl keeps only the pointer, so payload must live until the transfer ends.
  if (method != "GET") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // Only transport failures count here; an HTTP error status still has its body parsed.
  if (rc != CURLE_OK) return nullptr;
  return nlohmann::json::parse(answer, nullptr, false);
}

std::string DevService::mintToken(const std::string& userId) {
  auto answer = post("/control/token", {{"userId", userId}});
  return answer.value("accessToken", "");
}

}  // namespace kiv::testing
