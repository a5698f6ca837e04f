// A workspace of 5,000 request files in 50 folders, each folder with its settings file, in a
// temporary folder. Times writing every file new, reading the whole workspace back (walk,
// folder settings, every request file parsed) and saving every file again over itself. Prints
// the median and the slowest of the rounds; the read's goal is under 100 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/scratch.hpp"
#include "core/workspace/folder_settings_file.hpp"
#include "core/workspace/order_file.hpp"
#include "core/workspace/request_file.hpp"

using namespace halvero;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Each pass handles kFolders * kPerFolder files: 50 * 100 = 5,000. Change either and the 100 ms
// goal measures a different load.
constexpr int kFolders = 50;
constexpr int kPerFolder = 100;
// An odd count gives report a true middle: with 7 rounds, index 7 / 2 = 3 is the fourth of the
// sorted times.
constexpr int kRounds = 7;

// The result depends on the two numbers alone, so the resave pass writes the same content over
// each file as the first save did.
RequestSpec make_request(int folder, int index) {
  RequestSpec spec;
  spec.name = "Request " + std::to_string(folder) + "." + std::to_string(index);
  spec.method = index % 3 == 0 ? "POST" : "GET";
  spec.url = "{{baseUrl}}/folder" + std::to_string(folder) + "/items/" + std::to_string(index) + "?page={{page}}";
  spec.description = "What this request is for.\nA second line of documentation.";
  spec.refName = "req" + std::to_string(folder) + "_" + std::to_string(index);
  spec.headers = {{"Accept", "application/json", true},
                  {"X-Trace", "{{$uuid}}", true},
                  {"X-Debug", "1", false},
                  {"Authorization", "Bearer {{token}}", true}};
  spec.asserts = {{"res.status", "==", "200", true}, {"res.body.id", "exists", "", true}};
  spec.auth = Auth{"apikey", {{"key", "X-Api-Key"}, {"value", "{{apiKey}}"}, {"in", "header"}}};
  // Same test as for the method above, so the POST requests are the ones with a body and a
  // pre-script: 34 in each folder of 100, at index 0, 3 and so on up to 99.
  if (index % 3 == 0) {
    spec.body = "{\n  \"name\": \"item " + std::to_string(index) + "\",\n  \"tags\": [\"a\", \"b\"],\n  \"count\": 3\n}";
    spec.preScript = "client.global.set(\"ts\", Date.now());\nif (!client.global.get(\"token\")) {\n  throw new Error(\"log in\");\n}";
  }
  spec.postScript = "client.global.set(\"last\", response.body.id);";
  return spec;
}

std::string folder_name(int folder) { return "folder-" + std::to_string(folder); }
std::string file_rel(int folder, int index) {
  return folder_name(folder) + "/request-" + std::to_string(index) + ".http";
}

// The step text goes to check with each result, which tells a failure in the first save from one
// in the resave.
void save_all(const fs::path& root, const char* step) {
  for (int f = 0; f < kFolders; ++f) {
    // make_request runs inside the timed call, so building the specs counts towards the write
    // times.
    for (int i = 0; i < kPerFolder; ++i) check(save_request_file(root, file_rel(f, i), make_request(f, i)).ok(), step);
  }
}

// What opening the workspace reads: every folder's settings and every request file, found by
// walking the folders, plus the order file.
std::size_t read_all(const fs::path& root) {
  std::size_t requests = 0;
  // An empty order fails the check, so write_order_file must have run on this root first.
  check(!read_order_file(root).empty(), "order file");
  check(read_folder_settings(root, "").ok(), "root settings");
  for (const fs::directory_entry& folder : fs::directory_iterator(root)) {
    // Plain files at the root and the .halvero folder are passed over; without this the loop would
    // count .halvero as a workspace folder.
    if (!folder.is_directory() || folder.path().filename() == ".halvero") continue;
    const std::string dir = folder.path().filename().string();
    check(read_folder_settings(root, dir).ok(), "folder settings");
    for (const fs::directory_entry& file : fs::directory_iterator(folder.path())) {
      // The extension decides what is parsed as a request, which keeps other files in the folder
      // out of the count.
      if (file.path().extension() != ".http") continue;
      check(read_request_file(root, dir + "/" + file.path().filename().string()).ok(), "read");
      ++requests;
    }
  }
  return requests;
}

// The vector is taken by value, so sorting leaves the caller's copy in round order. It must hold
// at least one time, since both the middle index and back() need an element.
void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-46s median %8.2f ms   slowest %8.2f ms\n", what, ms[ms.size() / 2], ms.back());
}

// A steady clock can't be set back during a run, and the double keeps fractions of a millisecond.
double time_ms(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  const fs::path base = scratch_folder("halvero-bench");

  std::vector<double> writes;
  std::vector<double> reads;
  std::vector<double> rewrites;
  std::size_t requests = 0;
  for (int round = 0; round < kRounds; ++round) {
    // A separate folder for each round means the first save never meets files left by an earlier
    // round.
    const fs::path root = base / std::to_string(round);
    fs::create_directories(root);
    writes.push_back(time_ms([&] { save_all(root, "save"); }));
    // Folder settings and the order file are written between the timed calls: read_all needs them,
    // but their cost belongs to neither the write nor the read figure.
    for (int f = 0; f < kFolders; ++f) {
      FolderSettings settings;
      settings.headers = {{"X-Folder", folder_name(f), true}};
      settings.variables = {{"page", "1"}};
      settings.auth = Auth{"inherit", {}};
      check(write_folder_settings(root, folder_name(f), settings).ok(), "folder settings");
    }
    check(write_order_file(root, "", {folder_name(1), folder_name(0)}).ok(), "order");
    reads.push_back(time_ms([&] { requests = read_all(root); }));
    // This must follow the first save on the same root, or it would time new files instead of
    // overwrites.
    rewrites.push_back(time_ms([&] { save_all(root, "resave"); }));
    // Removal is outside the timings and leaves at most one round's workspace on disk.
    fs::remove_all(root);
  }
  fs::remove_all(base);

  std::printf("workspace of %zu requests in %d folders, %d rounds\n", requests, kFolders, kRounds);
  report("write every request file new", writes);
  report("read the whole workspace (goal < 100 ms)", reads);
  report("save every request file again", rewrites);
  return 0;
}
