/*
 * Picks the handler for a good reply, checks whether a reply's function code answers the
 * request's, and turns a Modbus exception code into log text. DecideReplyRoute reads the register
 * group from the stored request text, so it relies on the body layout of slave address, function
 * code, then register address.
 */
#include "modbus/EngineReplyRoute.h"

#include "modbus/FrameCodec.h"

namespace {
// The register group of a request: value of the first hex digit of its register address,
// -1 when the request is too short or the character is no hex digit.
int RegisterGroup(const QString &request)
{
    // The fifth character is the first digit of the register address, after two for the slave
    // address and two for the function code; for "0103100000" the group is 1.
    if (request.size() < 5)
        return -1;
    bool ok = false;
    // Only one character is parsed, so a group is 0 to 15; a character such as 'G' gives -1, which
    // no case below matches.
    const int value = QString(request.at(4)).toInt(&ok, 16);
    return ok ? value : -1;
}
} // namespace

bool ReplyFunctionAnswers(const QString &requestCode, const QString &replyCode)
{
    if (replyCode.compare(requestCode, Qt::CaseInsensitive) == 0)
        return true;
    // Only the pair of request 64 and reply C4 is accepted beyond equality; request C4 with reply
    // 64 answers nothing.
    return requestCode.compare(QLatin1String("64"), Qt::CaseInsensitive) == 0
           && replyCode.compare(QLatin1String("C4"), Qt::CaseInsensitive) == 0;
}

ReplyRoute DecideReplyRoute(bool singleCommandPending, bool sequenceReplyPending, uint8_t functionCode,
                            const QString &lastRequest)
{
    // A pending single command wins even over a pending sequence step, so its reply is only
    // logged.
    if (singleCommandPending)
        return ReplyRoute::LogOnly;
    if (sequenceReplyPending)
        return ReplyRoute::Sequence;
    const int group = RegisterGroup(lastRequest);
    // Function 03 with request "0103100000" gives group 1 and StatusRead; a request in group 2 is
    // only logged.
    switch (functionCode) {
    case 0x03:
        if (group == 0)
            return ReplyRoute::ParameterRead;
        if (group == 1)
            return ReplyRoute::StatusRead;
        return ReplyRoute::LogOnly;
    case 0x06:
        if (group == 0)
            return ReplyRoute::ParameterWrite;
        if (group == 2)
            return ReplyRoute::ControlWrite;
        return ReplyRoute::LogOnly;
    case 0x0A:
        return ReplyRoute::Clone0A;
    case 0x52:
        return ReplyRoute::Clone52;
    case 0x54:
        return ReplyRoute::Clone54;
    case 0x62:
        return ReplyRoute::Clone62;
    case 0x64:
    case 0xC4: // the clone module's other answer to a download packet
        return ReplyRoute::Clone64;
    default:
        return ReplyRoute::LogOnly;
    }
}

QString ModbusExceptionText(uint8_t exceptionCode)
{
    const char *meaning = "unknown exception code";
    switch (exceptionCode) {
    case 0x01: meaning = "illegal function"; break;
    case 0x02: meaning = "illegal data address"; break;
    case 0x03: meaning = "illegal data value"; break;
    case 0x04: meaning = "slave device failure"; break;
    case 0x05: meaning = "acknowledge, slave busy with a long command"; break;
    case 0x06: meaning = "slave device busy"; break;
    case 0x08: meaning = "memory parity error"; break;
    case 0x0A: meaning = "gateway path unavailable"; break;
    case 0x0B: meaning = "gateway target device failed to respond"; break;
    default: break;
    }
    // Codes outside the switch still show their two hex digits, for example "exception 07: unknown
    // exception code".
    return QStringLiteral("exception %1: %2").arg(FrameCodec::ByteToHex(exceptionCode), QString::fromLatin1(meaning));
}
