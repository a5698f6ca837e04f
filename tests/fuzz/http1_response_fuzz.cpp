// The HTTP/1.1 response reader. The first byte picks the method (HEAD or GET) and, with the
// second, the body limit; the rest is everything the server sends before it closes. The
// exchange ends with a response or an error, never showing more body than the limit allows.
#include "core/engine/http1_exchange.hpp"
#include "tests/core/run_task.hpp"
#include "tests/fuzz/fuzz_input.hpp"
#include "tests/fuzz/peer_stream.hpp"

using namespace halvero;

namespace {

Runtime& runtime() {
  static Runtime shared(1, 1);
  return shared;
}

const Url& target() {
  static const Url url = *Url::parse("http://127.0.0.1:8080/items?q=1");
  return url;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size - 2 > fuzz::kMaxPeerBytes) return 0;
  const bool head = data[0] & 1;
  SendOptions options = default_send_options();
  options.maxBodyBytes = static_cast<std::uint64_t>(data[0] >> 1) << 8 | data[1];
  const std::string_view reply = fuzz::as_text(data + 2, size - 2);

  const ExchangeRequest request{head ? "HEAD" : "GET", target(), {{"host", "127.0.0.1:8080"}}, {}};
  auto result = test::run_task(runtime(), [&]() -> Task<Result<ResponseData, EngineError>> {
    fuzz::PeerStream peer(co_await boost::asio::this_coro::executor, reply);
    PhaseRecorder recorder(ignore_progress());
    recorder.reset();
    co_return co_await exchange_http1(peer.stream(), request, options, recorder, HopFacts{"127.0.0.1:8080", std::nullopt, std::nullopt, false});
  });
  if (result) {
    FUZZ_CHECK(result->bodyText.has_value() != result->bodyBase64.has_value());
    // sizeBytes counts what arrived, up to the read that crossed the limit; what is kept and
    // shown never passes it.
    FUZZ_CHECK(result->decodedBytes <= options.maxBodyBytes);
    FUZZ_CHECK(!result->truncated || result->decodedBytes == options.maxBodyBytes);
    if (head) FUZZ_CHECK(result->sizeBytes == 0);
  }
  return 0;
}
