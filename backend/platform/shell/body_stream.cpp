/*
 * Wraps a Reader as a GInputStream, so that code written for GIO can pull its data. NewBodyStream
 * hands the Reader to a new instance, GIO calls Read through the class table that ClassInit fills,
 * and Close or Finalize destroys the Reader, whichever comes first.
 */
#include "backend/platform/shell/body_stream.h"

#include <new>
#include <span>

namespace nivra::platform::shell {
namespace {

struct BodyStream {
  // Must stay the first member: GObject treats a pointer to the instance as a pointer to its
  // parent.
  GInputStream parent;
  // GObject allocates instances without running C++ constructors or destructors, hence a plain
  // pointer that is created and deleted by hand.
  std::unique_ptr<Reader>* body;  // owned; null once closed
};

struct BodyStreamClass {
  GInputStreamClass parent;
};

GType BodyStreamType();

BodyStream* Cast(GInputStream* stream) {
  return G_TYPE_CHECK_INSTANCE_CAST(stream, BodyStreamType(), BodyStream);
}

gssize Read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  BodyStream* self = Cast(stream);
  // A stream made with a null Reader also reports itself as closed.
  if (self->body == nullptr || !*self->body) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CLOSED, "stream closed");
    return -1;
  }
  auto read = (**self->body).Read(std::span(static_cast<std::uint8_t*>(buffer), count));
  if (!read) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, read.error().Text().c_str());
    return -1;
  }
  return static_cast<gssize>(*read);
}

// Clearing the pointer lets Finalize follow Close without a second delete.
void DropBody(BodyStream* self) {
  delete self->body;
  self->body = nullptr;
}

gboolean Close(GInputStream* stream, GCancellable*, GError**) {
  DropBody(Cast(stream));
  return TRUE;
}

void Finalize(GObject* object) {
  DropBody(reinterpret_cast<BodyStream*>(object));
  G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void ClassInit(gpointer klass, gpointer) {
  G_OBJECT_CLASS(klass)->finalize = Finalize;
  auto* streams = G_INPUT_STREAM_CLASS(klass);
  streams->read_fn = Read;
  streams->close_fn = Close;
}

void InstanceInit(GTypeInstance* instance, gpointer) { reinterpret_cast<BodyStream*>(instance)->body = nullptr; }

GType BodyStreamType() {
  // A type name can be registered only once per process; the static's initialiser runs once even
  // when threads race here.
  static const GType type = [] {
    const GTypeInfo info{sizeof(BodyStreamClass), nullptr, nullptr, ClassInit, nullptr, nullptr,
                         sizeof(BodyStream),      0,       InstanceInit, nullptr};
    return g_type_register_static(G_TYPE_INPUT_STREAM, "NivraBodyStream", &info, GTypeFlags{});
  }();
  return type;
}

}  // namespace

GInputStream* NewBodyStream(std::unique_ptr<Reader> body) {
  auto* stream = static_cast<BodyStream*>(g_object_new(BodyStreamType(), nullptr));
  stream->body = new std::unique_ptr<Reader>(std::move(body));
  return G_INPUT_STREAM(stream);
}

}  // namespace nivra::platform::shell
