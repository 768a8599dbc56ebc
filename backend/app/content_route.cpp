#include "backend/app/content_route.h"

#include <algorithm>
#include <array>

#include "backend/base/devlog/log.h"
#include "backend/platform/mime/content_types.h"

namespace nivra::app {
namespace {

constexpr devlog::Logger log{"content"};

// The bytes of one range of a file's content, read in the chunks the file
// store checks them in.
class ContentBody final : public Reader {
 public:
  ContentBody(std::shared_ptr<filestore::FileContent> content, contentserve::ByteRange range)
      : content_(std::move(content)), next_(range.first), end_(range.first + range.length) {}

  Result<std::size_t> Read(std::span<std::uint8_t> out) override {
    if (next_ >= end_) return 0;
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(end_ - next_, static_cast<std::int64_t>(out.size())));
    auto read = content_->ReadAt(next_, out.first(want));
    if (!read) return read;
    // A file that reads short of its recorded size is not a file to serve.
    if (*read == 0) return Fail(filestore::ErrContentRejected);
    next_ += static_cast<std::int64_t>(*read);
    return read;
  }

 private:
  std::shared_ptr<filestore::FileContent> content_;
  std::int64_t next_;
  std::int64_t end_;
};

int RefusalStatus(const Error& error) {
  if (error == ErrFileServiceNotInitialized || error == filestore::ErrContentLocked) return 403;
  if (error == filestore::ErrNoSuchFile) return 404;
  return 500;
}

}  // namespace

contentserve::Answer AnswerContentRequest(App& app, std::string_view method, std::string_view path,
                                          std::string_view range) {
  const bool head = method == "HEAD";
  if (method != "GET" && !head) return contentserve::Refusal(405);
  const std::int64_t id = contentserve::ContentPathId(path);
  if (id == 0) return contentserve::Refusal(404);
  auto content = app.OpenFileContent(id);
  if (!content) return contentserve::Refusal(RefusalStatus(content.error()));

  const auto& file = (*content)->Metadata();
  const contentserve::RangeRequest request = contentserve::ParseRange(range, file.Size);
  contentserve::Answer answer =
      contentserve::PlanAnswer(request, file.Size, platform::PresentationOf(file.MimeType, file.Name).served);
  if (head || answer.length == 0) return answer;
  // The first chunk is read and checked before the status goes out, so that
  // a blob changed since its check is refused with a 500 and no bytes
  // rather than as a load that breaks off.
  std::array<std::uint8_t, 1> probe{};
  if (auto first = (*content)->ReadAt(request.range.first, probe); !first) {
    log.Error("file %d not served: %v", id, first.error());
    return contentserve::Refusal(RefusalStatus(first.error()));
  }
  answer.body = std::make_unique<ContentBody>(std::move(*content), request.range);
  return answer;
}

}  // namespace nivra::app
