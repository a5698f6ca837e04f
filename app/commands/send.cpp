#include "app/commands/send.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands/oauth.hpp"
#include "core/auth/authenticated_send.hpp"
#include "core/auth/oauth2.hpp"
#include "core/prepare/chain.hpp"
#include "core/engine/engine_error.hpp"
#include "core/prepare/graphql.hpp"
#include "core/prepare/keychain_secrets.hpp"
#include "core/prepare/masking.hpp"
#include "core/prepare/secret_refs.hpp"
#include "core/workspace/multipart.hpp"
#include "core/engine/response.hpp"
#include "core/engine/timing.hpp"
#include "core/prepare/vars.hpp"

namespace halvero::app {
namespace {

// Forwards each phase event to the page as its JSON object, secrets masked in its detail; a
// page that is gone is ignored.
class ChannelProgress final : public ProgressSink {
 public:
  ChannelProgress(EventChannel channel, std::vector<std::string> masks)
      : channel_(std::move(channel)), masks_(std::move(masks)) {}
  void call(PhaseTiming event) override {
    if (event.detail && !masks_.empty()) event.detail = redact_secrets(*event.detail, masks_);
    channel_.send(to_json(event));
  }

 private:
  EventChannel channel_;
  std::vector<std::string> masks_;
};

using SendOutcome = Result<ResponseData, EngineError>;

struct PreparedSend {
  RequestSpec request;             // what goes on the wire
  std::vector<std::string> masks;  // what the answer hides
};

EngineError refusal(std::string_view code, std::string message) {
  return error_without_connection(phase_word::invalid, code, std::move(message));
}

// Response references, templates and the GraphQL form, in that order, on the variables with
// their secrets resolved; the first step that refuses the request decides the answer.
Result<PreparedSend, EngineError> prepare(RequestSpec spec, const SecretResolution& secrets, const Runs* runs) {
  auto with_refs = resolve_response_refs(spec, secrets.variables, runs);
  if (!with_refs) return fail(refusal(codes::eref, ref_error_text(with_refs.error())));
  ResolvedRequest resolved = resolve_request(std::move(spec), *with_refs);
  if (!resolved.missing.empty()) return fail(refusal(codes::evars, missing_variables_message(resolved.missing)));
  auto built = build_graphql_request(resolved.request);
  if (!built) return fail(refusal(codes::egraphql, display_graphql_error(built.error())));
  return PreparedSend{std::move(built).value(), masks_for_send(secrets.secret_values, resolved.encoded_credentials)};
}

// Relative body files are looked for in the request's folder, or where the process runs.
std::string base_folder(const std::optional<std::string>& base_dir) {
  if (base_dir) return *base_dir;
  std::error_code error;
  std::filesystem::path current = std::filesystem::current_path(error);
  return error ? std::string() : current.string();
}

std::string written_send_answer(const ResponseData& response, const RequestSpec& resolved) {
  std::string json;
  JsonWriter out(json);
  write_send_answer(out, response, resolved);
  return json;
}

}  // namespace

Answer send_answer(ResponseData response, const RequestSpec& resolved) {
  const bool text = response.bodyText && response.bodyText->size() >= kBodyAsideFrom;
  const bool base64 = !text && response.bodyBase64 && response.bodyBase64->size() >= kBodyAsideFrom;
  if (!text && !base64) return resolve_json(written_send_answer(response, resolved));
  std::optional<std::string>& slot = text ? response.bodyText : response.bodyBase64;
  BodyAside body{std::move(*slot), 0, base64};
  slot.reset();
  std::string json = written_send_answer(response, resolved);
  // The writer puts an unescaped quote only at the ends of a string, so this is the body's member;
  // the response's members before its body (status line, headers) have other names, and the
  // response comes first.
  const std::string member = text ? ",\"bodyText\":" : ",\"bodyBase64\":";
  const std::size_t at = json.find(member + "null");
  if (at == std::string::npos) {
    slot = std::move(body.text);
    return resolve_json(written_send_answer(response, resolved));
  }
  body.at = at + member.size();
  return resolve_with_body(std::move(json), std::move(body));
}

Task<Answer> send_request(DispatchContext& context, std::string id, RequestSpec spec, StringMap variables,
                          std::optional<Runs> runs, std::optional<std::string> base_dir,
                          std::optional<SendOptions> options, EventChannel on_progress) {
  SendOptions given = options ? std::move(*options) : default_send_options();
  auto send_options = std::make_shared<const SendOptions>(co_await fill_cert_passphrases_async(std::move(given)));
  auto secrets = co_await resolve_secret_refs(variables, *send_options);
  if (!secrets) co_return reject_json(to_json(secrets.error()));
  auto prepared = prepare(std::move(spec), *secrets, runs ? &*runs : nullptr);
  if (!prepared) co_return reject_json(to_json(prepared.error()));
  auto file_body = build_multipart_body(prepared->request, base_folder(base_dir), send_options->maxUploadBytes);
  if (!file_body) co_return reject_json(to_json(refusal(codes::efile, file_body.error().text())));
  const std::vector<std::string> masks = std::move(prepared->masks);
  auto request = std::make_shared<const RequestSpec>(std::move(prepared->request));
  auto progress = std::make_shared<ChannelProgress>(std::move(on_progress), masks);
  auto tokens = oauth2_tokens(oauth2_context(*context.states.auth_ctx));
  auto send = context.runtime.spawn(
      [request, body = std::move(*file_body), send_options, progress, tokens]() -> Task<SendOutcome> {
        // Named first: g++ 12 frees a braced temporary inside co_await twice.
        SendJob job{*request, *send_options, body, tokens};
        co_return co_await send_with_auth(std::move(job), *progress);
      });
  const AbortHandle handle = send.abort_handle();
  context.states.inflight->insert(id, handle);
  TaskOutcome<SendOutcome> outcome = co_await send.join();
  // A later send under the same id keeps its own entry.
  context.states.inflight->remove_if_same(id, handle);

  if (outcome.is_aborted()) co_return reject_json(to_json(cancelled_error()));
  if (outcome.is_failed()) {
    co_return reject_json(to_json(error_without_connection(
        phase_word::invalid, codes::einval, "The send stopped on an internal error: " + outcome.error())));
  }
  SendOutcome& sent = outcome.value();
  if (!sent) {
    redact_error(sent.error(), masks);
    co_return reject_json(to_json(sent.error()));
  }
  redact_response(*sent, masks);
  const RequestSpec shown = redact_resolved_request(*request, masks);
  co_return send_answer(std::move(*sent), shown);
}

}  // namespace halvero::app
