#include "backend/platform/shell/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "backend/base/devlog/log.h"
#include "backend/base/secure_memory.h"
#include "backend/platform/bridge/call_dispatcher.h"
#include "backend/platform/bridge/page_call.h"
#include "backend/platform/embed/page_request.h"
#include "backend/platform/shell/body_stream.h"
#include "backend/platform/shell/media_server.h"
#include "backend/platform/shell/webkit_transport_js.h"

namespace nivra::platform::shell {
namespace {

using nlohmann::json;

// The page lives at nivra://app/; its origin is the only one it may reach.
constexpr const char* kScheme = "nivra";
constexpr std::string_view kPageRoot = "nivra://app/";
constexpr const char* kMessageHandler = "nivra";
// Stored files' plaintext, for the page's viewer only: loaded by <img>,
// <video> and fetch, never navigated to.
constexpr std::string_view kContentRoot = "nivra://app/files/";

// What the UI thread knows about the window; only the UI thread touches it.
struct UiState {
  WebKitWebView* view = nullptr;
};

// Runs `work` from the UI thread's main loop, in the order posted. Always
// queued, never run in place: a worker thread must not touch the web view
// even while the main loop is not running. Work posted after the window
// closed never runs.
void PostToUi(std::function<void()> work) {
  auto* heap = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void EvaluateOnPage(const UiState& ui, const std::string& script) {
  if (ui.view == nullptr) return;
  webkit_web_view_evaluate_javascript(ui.view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

class ShellContext : public AppContext {
 public:
  explicit ShellContext(std::shared_ptr<UiState> ui) : ui_(std::move(ui)) {}

  void EmitEvent(std::string_view name, const json& payload) override {
    std::string script = "window.__nivraHost&&window.__nivraHost.deliver(" + bridge::Dump(json(name)) + "," +
                         bridge::Dump(payload) + ");";
    PostToUi([ui = ui_, script = std::move(script)] { EvaluateOnPage(*ui, script); });
  }

  void FatalLog(std::string_view message) override {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::_Exit(1);
  }

 private:
  std::shared_ptr<UiState> ui_;
};

class Shell {
 public:
  explicit Shell(Options options) : options_(std::move(options)) {
    const EmbeddedFile* index = FindFile(options_.page, "/index.html");
    document_ = PreparePageDocument(index ? index->Text() : "<!doctype html><head><title>no page</title>",
                                    NewStyleNonce());
  }

  Status Run();

 private:
  static void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer self);
  static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self);
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer);
  static void OnDestroy(GtkWidget*, gpointer self);

  void Serve(WebKitURISchemeRequest* request);
  void ServeContent(WebKitURISchemeRequest* request);
  void Dispatch(bridge::PageCall call);
  WebKitWebView* CreateView();
  void SetIcon(GtkWindow* window);

  Options options_;
  PageDocument document_;
  std::shared_ptr<UiState> ui_ = std::make_shared<UiState>();
  std::unique_ptr<MediaServer> media_;
  // Declared last, so it is destroyed first: it waits for running calls
  // while everything they might touch is still there.
  bridge::CallDispatcher dispatcher_;
};

bool IsOwnPage(std::string_view uri) { return uri.starts_with(kPageRoot) || uri == "nivra://app"; }

bool IsContent(std::string_view uri) { return uri.starts_with(kContentRoot); }

void FinishWithError(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Holds a request across threads; the reference goes with the last holder,
// also when the window closes before the answer is posted.
struct PendingRequest {
  explicit PendingRequest(WebKitURISchemeRequest* r) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  ~PendingRequest() { g_object_unref(request); }
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  WebKitURISchemeRequest* request;
};

void FinishWithAnswer(WebKitURISchemeRequest* request, contentserve::Answer answer) {
  const auto length = static_cast<gint64>(answer.body ? answer.length : 0);
  GInputStream* stream = answer.body ? NewBodyStream(std::move(answer.body)) : g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& header : answer.headers) {
    if (header.name == "Content-Type") webkit_uri_scheme_response_set_content_type(response, header.value.c_str());
    soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
  }
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void Shell::OnSchemeRequest(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<Shell*>(self)->Serve(request);
}

void Shell::Serve(WebKitURISchemeRequest* request) {
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (IsContent(uri)) {
    ServeContent(request);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedFile* file =
      IsOwnPage(uri) ? ResolvePageRequest(options_.page, path != nullptr && *path != '\0' ? path : "/") : nullptr;
  if (file == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes are static or the shell's own, so the stream borrows them.
  std::span<const unsigned char> bytes = file->bytes;
  if (file->path == "/index.html") {
    bytes = {reinterpret_cast<const unsigned char*>(document_.html.data()), document_.html.size()};
  }
  GInputStream* stream =
      g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
  const std::string contentType(file->contentType);
  webkit_uri_scheme_response_set_content_type(response, contentType.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", document_.contentSecurityPolicy.c_str());
  soup_message_headers_append(headers, "Content-Type", contentType.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void Shell::ServeContent(WebKitURISchemeRequest* request) {
  if (!options_.content) {
    FinishWithError(request, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* range = headers != nullptr ? soup_message_headers_get_one(headers, "Range") : nullptr;
  auto pending = std::make_shared<PendingRequest>(request);
  // On a thread of its own: the first request for a file authenticates the
  // whole blob before it answers.
  auto started = dispatcher_.Run([content = options_.content, pending, path = std::string(path ? path : ""),
                                  method = std::string(method ? method : "GET"), range = std::string(range ? range : "")] {
    // Shared, since the work posted must be copyable.
    auto answer = std::make_shared<contentserve::Answer>(content(method, path, range));
    PostToUi([pending, answer] { FinishWithAnswer(pending->request, std::move(*answer)); });
  });
  if (!started) FinishWithError(request, G_IO_ERROR_FAILED, "busy");
}

void Shell::OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  const std::size_t length = std::strlen(text);
  auto call = bridge::PageCall::Parse({text, length});
  // The text may hold the password; the copy is ours to wipe.
  SecureZeroMemory(text, length);
  g_free(text);
  // Only the runtime script posts here, always with an id.
  if (!call || !call->HasId()) return;
  static_cast<Shell*>(self)->Dispatch(std::move(*call));
}

std::string SettleScript(const json& id, Result<json> answer) {
  return "window.__nivraHost&&window.__nivraHost.settle(" + bridge::Dump(id) + "," +
         bridge::Dump(bridge::AnswerJson(std::move(answer))) + ");";
}

void Shell::Dispatch(bridge::PageCall call) {
  // Shared, since the work must be copyable; the call's arguments are wiped
  // when the work is done with them.
  auto shared = std::make_shared<bridge::PageCall>(std::move(call));
  auto started = dispatcher_.Run([handler = options_.binder.call, ui = ui_, call = shared] {
    std::string script = SettleScript(call->Id(), handler(call->Method(), call->Args()));
    PostToUi([ui, script = std::move(script)] { EvaluateOnPage(*ui, script); });
  });
  // Still on the UI thread: the page's promise is rejected with the reason.
  if (!started) EvaluateOnPage(*ui_, SettleScript(shared->Id(), Fail(started.error())));
}

// The page may only move between its own routes; links elsewhere, stored
// files, new windows and downloads are refused.
gboolean Shell::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // A response the view cannot show would become a download.
    if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A stored file opened as a document would run in the page's origin,
  // beside the bridge; the viewer only ever loads one as a subresource.
  if (uri != nullptr && IsOwnPage(uri) && !IsContent(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void Shell::OnDestroy(GtkWidget*, gpointer self) {
  static_cast<Shell*>(self)->ui_->view = nullptr;
  gtk_main_quit();
}

WebKitWebView* Shell::CreateView() {
  // Ephemeral: the page keeps nothing on disk, no cache, no storage. And no
  // cache in memory either: the page is served from memory already, and a
  // stored file's plaintext must not outlive the view that showed it.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The only network the view reaches is the window's own media server on
  // 127.0.0.1: no proxy may stand between, whatever the desktop's settings.
  webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                         WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
  webkit_web_context_register_uri_scheme(context, kScheme, &Shell::OnSchemeRequest, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  // Module scripts are fetched in CORS mode, even from the page's own origin.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::nivra", G_CALLBACK(&Shell::OnScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);
  const EmbeddedFile* transport = FindFile(transportjs::Files(), "/webkit_transport.js");
  std::string runtime = bridge::RuntimeScript(transport->Text(), options_.binder.operations);
  // Where the viewer's players find a stored file's media (see MediaServer).
  if (media_) runtime += "\nwindow.__nivraMediaBase=" + bridge::Dump(json(media_->Base())) + ";";
  WebKitUserScript* script =
      webkit_user_script_new(runtime.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  g_object_unref(context);

  const GdkRGBA background{options_.background.red / 255.0, options_.background.green / 255.0,
                           options_.background.blue / 255.0, options_.background.alpha / 255.0};
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&Shell::OnDecidePolicy), nullptr);
  // The page is the whole interface; the browser's menu (reload, inspect)
  // has no place in it.
  g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                         WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  return view;
}

void Shell::SetIcon(GtkWindow* window) {
  if (options_.icon.empty()) return;
  // Named, not sniffed: sniffing goes through the shared MIME database, which
  // a narrowed XDG_DATA_DIRS can hide.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return;
  if (gdk_pixbuf_loader_write(loader, options_.icon.data(), options_.icon.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, icon);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

Status Shell::Run() {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    std::string text = ErrNoDisplay.Text();
    if (display != nullptr && *display != '\0') text += std::string(": ") + display;
    return Fail(Error::Describe(ErrNoDisplay, text));
  }
  g_set_prgname("nivra");

  // The window keeps the screen's default, opaque visual: no translucency.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), options_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options_.width, options_.height);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  SetIcon(GTK_WINDOW(window));
  g_signal_connect(window, "destroy", G_CALLBACK(&Shell::OnDestroy), this);

  if (options_.content) {
    if (auto media = MediaServer::Start(options_.content)) {
      media_ = std::move(*media);
      document_.contentSecurityPolicy += "; media-src 'self' " + media_->Origin();
    } else {
      constexpr devlog::Logger log{"shell"};
      log.Error("no media server: %v", media.error());
    }
  }
  WebKitWebView* view = CreateView();
  ui_->view = view;
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  if (options_.onStartup) options_.onStartup(std::make_shared<ShellContext>(ui_));

  webkit_web_view_load_uri(view, std::string(kPageRoot).c_str());
  gtk_widget_show_all(window);
  // Keys go to the window's focus widget, and a window gives none to its
  // only child by itself: without this the page's focused field sees no
  // typing until the user clicks into the view.
  gtk_widget_grab_focus(GTK_WIDGET(view));
  gtk_main();
  return Ok();
}

}  // namespace

Status Run(Options options) {
  Shell shell(std::move(options));
  return shell.Run();
}

}  // namespace nivra::platform::shell
