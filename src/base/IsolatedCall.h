#pragma once

#include <QByteArray>
#include <functional>
#include <optional>

// Runs work that may crash or hang on damaged input (a third-party reader) in a child
// process. The child runs `work` and hands back the bytes it returns; a child that dies,
// hangs past `timeLimitMs` or answers with more than `maxAnswerBytes` gives no answer, and the
// caller goes on either way.
std::optional<QByteArray> RunIsolated(const std::function<QByteArray()> &work, int timeLimitMs,
                                      qsizetype maxAnswerBytes = 16 * 1024 * 1024);
