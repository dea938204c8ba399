#include "chat/core/send_message.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "chat/core/outgoing.h"
#include "model/globals.h"
#include "net/message_payload.h"
#include "net/wire.h"
#include "util/gbk_cut.h"
#include "util/text.h"

namespace chat {

namespace {

constexpr int32_t kEmoticonFirst = 400;
constexpr int32_t kEmoticonLast = 405;
// The text of a mobile record, no head.
constexpr size_t kMobileTextMax = 9600;

bool IsBlankCodePoint(uint32_t cp) {
    switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
    }
}

}  // namespace

int MaxCharsOf(int mode) { return mode == CHAT_CROWD ? kMaxCharsCrowd : kMaxChars; }

bool IsBlankText(const std::string& utf8) {
    // Every blank lies in the basic plane, so UTF-16 units do (a surrogate is no blank).
    const std::string units = util::Utf8ToUtf16LE(utf8);
    for (size_t i = 0; i + 1 < units.size(); i += 2) {
        const uint32_t u = static_cast<unsigned char>(units[i]) | static_cast<uint32_t>(static_cast<unsigned char>(units[i + 1])) << 8;
        if (!IsBlankCodePoint(u)) return false;
    }
    return true;
}

std::string TooLongText(size_t chars, int maxChars) {
    return "消息过长：最多 " + std::to_string(maxChars) + " 个字符，当前 " + std::to_string(chars) + " 个。请删减后再发送。";
}

std::string MobileEmoticonCodes(const std::vector<LocalImage>& imgs) {
    std::string codes;
    for (const LocalImage& img : imgs) {
        const int32_t e = EmoticonOfPath(img.filepath);
        // A local picture path is never put into the text sent out.
        if (e >= kEmoticonFirst && e <= kEmoticonLast) codes += "%" + std::to_string(e - kEmoticonFirst) + ";";
    }
    return codes;
}

namespace {

SendOutcome SendToMobile(const LocalMessage& lm, const SendConversation& conv, SendPorts& ports) {
    const std::string text = lm.text + MobileEmoticonCodes(ParseLocalImages(lm.imgs));
    if (IsBlankText(text)) return SendOutcome::Nothing;
    const size_t chars = CharCount(text);
    if (chars > static_cast<size_t>(kMaxCharsMobile)) {
        // As on the other road: handed back rather than cut.
        ports.HandTextBack(lm.text);
        ports.AppendAlert(TooLongText(chars, kMaxCharsMobile));
        return SendOutcome::TooLong;
    }
    model::MessageRecord r = net::InitMessageRecord();
    r.m_byType = net::TYPE_MOBTEXT;
    r.m_n64SenderID = conv.myUserId;
    r.m_nMsgID = net::NewMsgId();
    const std::string gbk = util::StringToCp936(text);
    std::memcpy(r.m_abyPayload.data(), gbk.data(), util::GbkCutLength(gbk, kMobileTextMax));
    // The row is read as a whole record payload.
    ports.ShowMyMobileRow(std::vector<uint8_t>(r.m_abyPayload.begin(), r.m_abyPayload.end()), r.m_nMsgID);
    ports.PostMobileText(conv.peerId, text);
    ports.AppendHistory(conv.peerId, r);
    ports.TouchRecent(conv.peerId);
    return SendOutcome::Sent;
}

void AddPictureFiles(const std::vector<LocalImage>& imgs, net::TransferTask& task, int32_t* files, SendPorts& ports) {
    for (const LocalImage& img : imgs) {
        int64_t size = 0;
        // Emoticons travel as their number only; a missing or empty picture is left out.
        if (EmoticonOfPath(img.filepath) != -1 || !ports.FileSize(img.filepath, &size) || size <= 0) continue;
        if (net::AddFile(task, img.id, static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX)), img.filepath)) ++*files;
    }
}

void SweepSentPictures(const net::TransferTask& task, const std::vector<std::string>& deleteList, SendPorts& ports) {
    std::vector<std::string> sentFiles;
    for (const net::FileEntry& f : task.m_vecFiles) sentFiles.push_back(f.m_strFullPath);
    for (int i = 0; i < task.m_nImages; ++i) sentFiles.push_back(task.m_aImages[static_cast<size_t>(i)].m_strPath);
    if (!sentFiles.empty()) ports.AppendTempFiles(sentFiles);
    for (auto it = deleteList.rbegin(); it != deleteList.rend(); ++it) ports.DeleteFile(*it);
}

SendOutcome SendToCrowd(const LocalMessage& lm, const SendConversation& conv, SendPorts& ports) {
    // A whisper needs someone else to go to; the text is not lost meanwhile.
    if (conv.whisper && (conv.whisperTo <= 0 || conv.whisperTo == conv.myUserId)) {
        ports.HandTextBack(lm.text);
        ports.AppendAlert(kNoWhisperTargetText);
        return SendOutcome::NoWhisperTarget;
    }
    std::vector<std::string> deleteList;
    std::vector<LocalImage> imgs = ParseLocalImages(lm.imgs);
    ports.PreparePictures(imgs, deleteList);

    net::TransferTask task;
    task.m_n64CrowdID = conv.crowdId;
    int32_t files = 0;
    AddPictureFiles(imgs, task, &files, ports);
    std::vector<uint8_t> plain;
    if (!BuildChatTask(lm.text, imgs, files, conv.whisper ? 1 : 0, kTypeCrowdText, task, &plain))
        return SendOutcome::NotBuilt;
    if (conv.whisper)
        ports.ShowMyWhisper(conv.crowdId, conv.whisperTo, EscapeHtml(lm.text), WhisperEmoticon(imgs));
    else
        ports.ShowMyRow(plain, task.m_nMsgID);

    const bool started = ports.StartCrowdSend(task, conv.crowdId, conv.whisper ? conv.whisperTo : 0);
    // Whispers live in the member's lines only; the crowd's history holds what everyone saw.
    if (!conv.whisper)
        ports.AppendCrowdHistory(conv.crowdId, BuildSentCrowdHistoryRecord(task, plain, conv.myUserId, conv.crowdId));
    SweepSentPictures(task, deleteList, ports);
    if (!started) {
        ports.AppendAlert(kNoCrowdReceiverText);
        return SendOutcome::NoReceiver;
    }
    return SendOutcome::Sent;
}

}  // namespace

int32_t WhisperEmoticon(const std::vector<LocalImage>& imgs) {
    for (auto it = imgs.rbegin(); it != imgs.rend(); ++it)
        if (const int32_t e = EmoticonOfPath(it->filepath); e != -1) return e;
    return -1;
}

model::MessageRecord BuildSentCrowdHistoryRecord(const net::TransferTask& task, const std::vector<uint8_t>& plain,
                                                 int64_t myUserId, int64_t crowdId) {
    model::MessageRecord r = BuildSentHistoryRecord(task, plain, myUserId);
    r.m_n64CrowdID = crowdId;
    return r;
}

SendOutcome SendLocalMessage(const std::string& localMsgJson, const SendConversation& conv, SendPorts& ports) {
    // Read whole (no fixed buffer): a text over the limit is handed back below.
    const LocalMessage lm = ParseLocalMessage(localMsgJson);
    // The page already sends blanks as nothing; a blank text alone is never a message.
    if (lm.imgCount <= 0 && IsBlankText(lm.text)) return SendOutcome::Nothing;
    const int maxChars = MaxCharsOf(conv.mode);
    const size_t chars = CharCount(lm.text);
    if (chars > static_cast<size_t>(maxChars)) {
        // Never cut behind the user's back: the text goes back to the input box.
        ports.HandTextBack(lm.text);
        ports.AppendAlert(TooLongText(chars, maxChars));
        return SendOutcome::TooLong;
    }
    if (conv.mode == CHAT_CROWD && conv.crowdId > 0) return SendToCrowd(lm, conv, ports);
    // Conference texts take their own road; a window without a crowd sends nothing.
    if (conv.mode != CHAT_SINGLE) return SendOutcome::NotOneToOne;
    if (conv.mobile) return SendToMobile(lm, conv, ports);

    std::vector<std::string> deleteList;
    std::vector<LocalImage> imgs = ParseLocalImages(lm.imgs);
    ports.PreparePictures(imgs, deleteList);

    net::TransferTask task;
    int32_t files = 0;
    AddPictureFiles(imgs, task, &files, ports);
    std::vector<uint8_t> plain;
    if (!BuildChatTask(lm.text, imgs, files, 0, kTypeText, task, &plain)) return SendOutcome::NotBuilt;
    // Built once: the send and the pending copy for a later resend share it.
    net::FreezeOutgoingMessage(task);
    // My row is shown before the send starts.
    ports.ShowMyRow(plain, task.m_nMsgID);

    ports.StartSend(task, conv.peerId);
    task.m_n64PeerID = conv.peerId;
    task.m_n64ReceiverID = conv.peerId;
    task.m_strText = lm.text;
    model::PendingMessage pm;
    pm.m_nMsgID = static_cast<int32_t>(task.m_nMsgID);
    pm.m_byType = kTypeText;
    pm.m_n64ReceiverID = conv.peerId;
    pm.m_strText = lm.text;
    auto copy = std::make_shared<net::TransferTask>();
    net::AssignTransferTask(*copy, task);
    pm.m_pTask = std::move(copy);
    ports.AddPending(conv.peerId, pm);

    ports.TouchRecent(conv.peerId);
    ports.AppendHistory(conv.peerId, BuildSentHistoryRecord(task, plain, conv.myUserId));
    SweepSentPictures(task, deleteList, ports);
    return SendOutcome::Sent;
}

}  // namespace chat
