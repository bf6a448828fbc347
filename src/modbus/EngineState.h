#pragma once

#include "modbus/RequestCompletion.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>

// The state of the Modbus master, shared by the scheduler, the reply dispatch and every
// feature that queues requests or reads replies. One instance lives as long as the main
// window; everybody holds it by reference.
struct EngineState
{
    static constexpr int ReplyBufferSize = 401;
    static constexpr int RtuTransmitBufferSize = 301;

    // Pace and windows. tickMs starts at the send timer's declared interval so that a tick
    // before the port is configured still closes its reply window.
    int tickMs = 80;
    int replyTimeoutMs = 0;
    int packetIntervalMs = 0;
    // How long the line must stay quiet after a request that got no reply; below 0: two
    // reply time-outs (ModbusEngine::QuietAfterSilenceMs).
    int quietAfterSilenceMs = -1;

    // Fast polling (end of frame): a reply is examined as soon as it is whole, and the next
    // request goes out once the line has been quiet for the inter-frame gap and the
    // turnaround. Off, the tick rule alone paces the line. The two line times are set with
    // the port's settings.
    bool fastPolling = false;
    int turnaroundMs = 0;
    int characterUs = 1042;     // one character at 9600 baud
    int interFrameGapUs = 3646; // 3.5 characters at 9600 baud

    // The request on the line.
    bool awaitingReply = false;
    int replyTicks = 0;
    int intervalTicks = 0;
    QString lastRequest;

    // Counters shown in the status bar; the log's Clear resets them.
    int totalCount = 0;
    int errorCount = 0;
    int timeoutCount = 0;

    // Received bytes and the examined reply: its body and log text as the log and the
    // request comparison take them, its bytes checksum included, and its PDU without.
    QByteArray rxBuffer;
    int rxByteCount = 0;
    bool dataReceived = false;
    std::array<uint8_t, ReplyBufferSize> replyBytes{};
    QString replyBody;
    QString replyLogText;
    QByteArray replyPdu;

    // Request slots, served in this order by a free tick. A slot is filled by storing the
    // request first and raising its flag second.
    bool controlQueued = false;
    QString controlRequest;
    bool userCommandQueued = false;
    QString userCommandRequest;
    bool singleCommandPending = false;
    bool paramReadQueued = false;
    QString paramReadRequest;
    bool paramWriteQueued = false;
    QString paramWriteRequest;
    int cloneQueued = 0;  // served when it equals 1
    int cloneQueued2 = 0; // served when it equals 1
    QString cloneRequest;
    // The parameter walk's own slot (read all, write all, compare), served after the modify
    // dialog's two, so that a request the dialog queues meanwhile goes out first.
    bool walkQueued = false;
    QString walkRequest;
    // Who queued the request in each slot; the engine tells it how the request ended.
    // Null: nobody asks, and a good reply goes to the route handlers as before.
    RequestOwner *controlOwner = nullptr;
    RequestOwner *userCommandOwner = nullptr;
    RequestOwner *paramReadOwner = nullptr;
    RequestOwner *paramWriteOwner = nullptr;
    RequestOwner *cloneOwner = nullptr;
    RequestOwner *walkOwner = nullptr;
    // The owner of the request on the line, or of the failed one whose completion waits
    // for the line to fall quiet. `lineOwned` stays set when the owner withdrew meanwhile,
    // so that the reply goes to nobody instead of to the route handlers.
    RequestOwner *lineOwner = nullptr;
    bool lineOwned = false;

    enum class Slot { Control, UserCommand, ParamRead, ParamWrite, Walk, Clone, Clone2 };
    // Fills a slot: the request, then its owner, then the flag. A request that was still
    // waiting in the slot ends as NotSent for its owner (also when that is the same owner).
    void Queue(Slot slot, const QString &body, RequestOwner *owner = nullptr)
    {
        const SlotRef ref = RefOf(slot);
        RequestOwner *replaced = ref.Raised() ? *ref.owner : nullptr;
        const QString replacedBody = *ref.request;
        *ref.request = body;
        *ref.owner = owner;
        ref.Raise();
        if (replaced) {
            RequestCompletion completion;
            completion.outcome = RequestCompletion::Outcome::NotSent;
            completion.request = replacedBody;
            completion.reason = QStringLiteral("replaced by a newer request before it was sent");
            replaced->RequestEnded(completion);
        }
    }
    // The owner goes away or gives up: its waiting requests are lowered without a word, and
    // the request of its on the line ends unheard.
    void Withdraw(const RequestOwner *owner)
    {
        for (Slot slot : {Slot::Control, Slot::UserCommand, Slot::ParamRead, Slot::ParamWrite, Slot::Walk,
                          Slot::Clone, Slot::Clone2}) {
            const SlotRef ref = RefOf(slot);
            if (*ref.owner == owner && owner) {
                ref.Lower();
                *ref.owner = nullptr;
            }
        }
        if (lineOwner == owner)
            lineOwner = nullptr;
    }

private:
    struct SlotRef
    {
        bool *flag = nullptr;
        int *count = nullptr; // the clone slots count instead of a flag
        QString *request = nullptr;
        RequestOwner **owner = nullptr;
        bool Raised() const { return flag ? *flag : *count == 1; }
        void Raise() const { flag ? void(*flag = true) : void(*count = 1); }
        void Lower() const { flag ? void(*flag = false) : void(*count = 0); }
    };
    SlotRef RefOf(Slot slot)
    {
        switch (slot) {
        case Slot::Control: return {&controlQueued, nullptr, &controlRequest, &controlOwner};
        case Slot::UserCommand: return {&userCommandQueued, nullptr, &userCommandRequest, &userCommandOwner};
        case Slot::ParamRead: return {&paramReadQueued, nullptr, &paramReadRequest, &paramReadOwner};
        case Slot::ParamWrite: return {&paramWriteQueued, nullptr, &paramWriteRequest, &paramWriteOwner};
        case Slot::Walk: return {&walkQueued, nullptr, &walkRequest, &walkOwner};
        case Slot::Clone: return {nullptr, &cloneQueued, &cloneRequest, &cloneOwner};
        case Slot::Clone2: return {nullptr, &cloneQueued2, &cloneRequest, &cloneOwner};
        }
        return {&controlQueued, nullptr, &controlRequest, &controlOwner};
    }

public:

    // Flags owned by the period scan and the sequence runner; the scheduler and the
    // dispatch test them.
    bool periodScanRunning = false;
    int scanPeriodMs = 100;
    bool sequenceRunning = false;
    bool sequenceStopping = false;
    bool sequenceReplyPending = false;
};
