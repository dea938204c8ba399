// The window side of the send road: the chat page, GdkPixbuf for the
// pictures, the engine, the model and the disk behind chat::SendPorts.
#pragma once

#include "chat/core/send_message.h"

namespace chat {

class CPalvoChat;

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

private:
    CPalvoChat& m_w;
};

}  // namespace chat
