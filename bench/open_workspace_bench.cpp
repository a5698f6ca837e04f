// Opening a workspace of 5,000 request files in 200 folders (ten top folders of twenty
// subfolders each), with an order file and both environment files, in a temporary folder. The
// first open is printed apart (the process's allocator and the library caches start cold); then
// the median and the slowest of the following rounds. Goal: under 150 ms.
// `open-workspace-bench --make DIR` only writes that workspace into DIR (bench/tree_bench.py opens it
// in the window).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/scratch.hpp"
#include "core/workspace/order_file.hpp"
#include "core/workspace/request_file.hpp"
#include "core/workspace/workspace_open.hpp"

using namespace halvero;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int kTopFolders = 10;
constexpr int kSubfolders = 20;
constexpr int kPerFolder = 25;
constexpr int kRounds = 15;

RequestSpec make_request(int folder, int index) {
  RequestSpec spec;
  spec.method = index % 4 == 0 ? "POST" : "GET";
  spec.url = "{{baseUrl}}/things/" + std::to_string(folder) + "/" + std::to_string(index) + "?page={{page}}";
  spec.refName = "r" + std::to_string(folder) + "_" + std::to_string(index);
  spec.headers = {{"Accept", "application/json", true}, {"Authorization", "Bearer {{token}}", true}};
  if (spec.method == "POST") spec.body = "{\n  \"name\": \"thing\",\n  \"count\": 3\n}";
  return spec;
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  check(out.good(), "write");
}

void build_workspace(const fs::path& root) {
  int folder = 0;
  for (int top = 0; top < kTopFolders; ++top) {
    for (int sub = 0; sub < kSubfolders; ++sub, ++folder) {
      const std::string dir = "area-" + std::to_string(top) + "/group-" + std::to_string(sub);
      for (int i = 0; i < kPerFolder; ++i) {
        check(save_request_file(root, dir + "/request-" + std::to_string(i) + ".http", make_request(folder, i)).ok(),
              "save");
      }
    }
  }
  check(write_order_file(root, "", {"area-3", "area-1"}).ok(), "order");
  check(write_order_file(root, "area-0", {"group-7", "group-2"}).ok(), "order");
  write_text(root / "http-client.env.json",
             R"({"$shared": {"baseUrl": "http://localhost:8080"}, "dev": {"page": 1}, "prod": {"page": 2}})");
  write_text(root / "http-client.private.env.json", R"({"dev": {"token": "secret"}})");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--make") {
    fs::create_directories(argv[2]);
    build_workspace(argv[2]);
    return 0;
  }
  const fs::path root = scratch_folder("halvero-open-bench");
  build_workspace(root);

  std::vector<double> ms;
  std::size_t size = 0;
  for (int round = 0; round <= kRounds; ++round) {
    const auto start = Clock::now();
    auto opened = open_workspace_json(root.string());
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    check(opened.ok(), "open_workspace");
    size = opened->size();
    if (round == 0) {
      std::printf("first open                          %8.2f ms\n", elapsed);
    } else {
      ms.push_back(elapsed);
    }
  }
  fs::remove_all(root);

  std::sort(ms.begin(), ms.end());
  std::printf("open_workspace, %d requests in %d folders, answer %zu bytes\n", kTopFolders * kSubfolders * kPerFolder,
              kTopFolders * kSubfolders, size);
  std::printf("warm opens (goal < 150 ms)  median %8.2f ms   slowest %8.2f ms\n", ms[ms.size() / 2], ms.back());
  return 0;
}
