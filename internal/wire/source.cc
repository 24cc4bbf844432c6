/*
 * Maps Source to and from JSON through one field table. A whole-file source, where HasRange() is
 * false, carries kOmitEmpty on startLine and endLine, so it is written with path and content only.
 */
#include "internal/wire/source.h"

#include "internal/base/json_codec.h"

namespace tavix::wire {
namespace {

constexpr auto kSource = JsonRecord<Source>("Source", JsonField("path", &Source::path),
                                            JsonField("content", &Source::content),
                                            JsonField("startLine", &Source::startLine, kOmitEmpty),
                                            JsonField("endLine", &Source::endLine, kOmitEmpty));

}  // namespace

Json ToJson(const Source& source) { return kSource.Write(source); }
Status FromJson(const Json& value, Source& out, JsonRead read) {
  return kSource.Read(value, out, read);
}

}  // namespace tavix::wire
