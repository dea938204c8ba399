// The window side of the send road: the chat page, GdkPixbuf for the
// pictures, the engine, the model and the disk behind chat::SendPorts.
#pragma once

#include "chat/core/send_message.h"

namespace chat {

class CPalvoChat;

// The members of a crowd a crowd text goes to: every member but me (or the
// one whisper target, when it is a member), each as the engine may reach it.
// False when the crowd is gone or no member could be added.
bool AddCrowdReceivers(net::TransferTask& task, int64_t crowdId, int64_t onlyMember, int64_t myUserId);

class WindowSendPorts : public SendPorts {
public:
    explicit WindowSendPorts(CPalvoChat& w) : m_w(w) {}
    void HandTextBack(const std::string& text) override;
    void AppendAlert(const std::string& text) override;
    void ShowMyRow(const std::vector<uint8_t>& plain, uint32_t msgId) override;
    void ShowMyMobileRow(const std::vector<uint8_t>& text936, uint32_t msgId) override;
    void PostMobileText(int64_t peerId, const std::string& text) override;
    void PreparePictures(std::vector<LocalImage>& imgs, std::vector<std::string>& deleteList) override;
    bool FileSize(const std::string& path, int64_t* size) override;
    void StartSend(net::TransferTask& task, int64_t peerId) override;
    void AddPending(int64_t peerId, const model::PendingMessage& pm) override;
    void TouchRecent(int64_t peerId) override;
    void AppendHistory(int64_t peerId, const model::MessageRecord& r) override;
    void AppendTempFiles(const std::vector<std::string>& paths) override;
    void DeleteFile(const std::string& path) override;
    bool StartCrowdSend(net::TransferTask& task, int64_t crowdId, int64_t onlyMember) override;
    void AppendCrowdHistory(int64_t crowdId, const model::MessageRecord& r) override;
    void ShowMyWhisper(int64_t crowdId, int64_t memberId, const std::string& lineHtml, int32_t emoticon) override;

private:
    CPalvoChat& m_w;
};

}  // namespace chat
