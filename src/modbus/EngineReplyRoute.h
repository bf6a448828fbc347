#pragma once

#include <QString>
#include <cstdint>

// Where a good reply goes. LogOnly replies are shown in the log and handled by nobody.
enum class ReplyRoute {
    LogOnly,
    Sequence,
    ParameterRead,
    StatusRead,
    ParameterWrite,
    ControlWrite,
    Clone0A,
    Clone52,
    Clone54,
    Clone62,
    Clone64,
};

// Whether a reply's function code (two hex characters, either case) answers a request's.
// It must be the same code, with one exception: the drive's clone module may answer a
// download packet (64) with C4, which is an acceptance like 64. The exception form of 64
// (E4) is a refusal and answers nothing.
bool ReplyFunctionAnswers(const QString &requestCode, const QString &replyCode);

// First match wins: a pending single user command, then a pending sequence step, then the
// reply's function code together with the register group of the request (the first hex
// digit of its register address, the fifth character of the body).
ReplyRoute DecideReplyRoute(bool singleCommandPending, bool sequenceReplyPending, uint8_t functionCode,
                            const QString &lastRequest);

// "exception 02: illegal data address" for the exception code of a Modbus exception reply.
QString ModbusExceptionText(uint8_t exceptionCode);
