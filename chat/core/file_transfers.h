// What a chat window asks of the engine for file offers and transfers: send
// the handshake's records, put an offer into the pool, look at a slot's
// task, close it, register an accepted offer. The window goes through this
// port only, so its steps are tested against a fake; FileTransfers(wiring)
// is the session's port to the engine unless the wiring names another.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace net {
class EngineRuntime;
}

namespace chat {

struct OfferedFile {
    std::string path;
    // The name the receiver writes it under (the bare file name).
    std::string relName;
    int64_t size = 0;
};

// A slot's task as the receive watchdog and the writing bar see it.
struct TransferWatch {
    bool task = false;       // the slot holds a task
    bool receiving = false;  // ... and it is a file reception
    bool finished = false;
    bool timedOut = false;
    int mergedLeft = 0;  // merged files of a received folder still to write
    // The files a reception began, under the names they were sent with
    // (merged small files are named only once split).
    std::vector<std::string> names;
};

class FileTransferPort {
public:
    virtual ~FileTransferPort() = default;

    // A reliable message of `type` whose payload is `record` (its first 64
    // bytes enciphered under my key on the way). False when the peer is not
    // taken as receiver (no usable addresses) or the pool is full.
    virtual bool SendRecord(int64_t peerId, uint8_t type, const std::vector<uint8_t>& record) = 0;
    // A type-5 offer of the files, or of the folder (sized in the background
    // before the offer goes out). The pool slot, or -1 when nothing was sent.
    virtual int OfferFiles(int64_t peerId, const std::vector<uint8_t>& record, const std::vector<OfferedFile>& files,
                           int64_t totalBytes) = 0;
    virtual int OfferFolder(int64_t peerId, const std::vector<uint8_t>& record, const std::string& folder) = 0;
    // The slot holds this side's file offer and the peer is one of its receivers.
    virtual bool IsMyOfferTo(uint16_t slot, int64_t peerId) = 0;
    virtual void StartFilesSend(uint16_t slot) = 0;
    // Sets the close flag of the slot's task; false when the slot holds none.
    virtual bool CloseTask(uint16_t slot) = 0;
    // 0 this side sends files there, 1 it receives, 2 no file transfer.
    virtual int SlotDirection(uint16_t slot) = 0;
    virtual TransferWatch Watch(uint16_t slot) = 0;
    // Registers an accepted offer with the received-file registry; the slot
    // the reception will use, or -1 when it cannot be found again.
    virtual int RegisterReceived(int64_t peerId, uint32_t msgId, const std::string& path, int64_t totalBytes,
                                 bool folder) = 0;
};

struct CallWiring;

// The wiring's port: the one it names, else its session's engine port.
FileTransferPort& FileTransfers(const CallWiring& wiring);
// The port to the pool of `rt`, made once for a session (its CallWiring).
std::shared_ptr<FileTransferPort> EngineTransfers(net::EngineRuntime& rt);

}  // namespace chat
