// The real program with a driver for files between two clients: it logs in
// (PALVO_E2E_USER, PALVO_E2E_PWD), waits for the link to the peer
// (PALVO_E2E_PEER), opens the chat with it and plays one side
// (PALVO_E2E_ROLE):
//   sender:   offers the files of PALVO_E2E_SEND_FILES (one path a line),
//             then the folder PALVO_E2E_SEND_FOLDER, then the files once
//             more (the peer refuses), then PALVO_E2E_BIG (cancelled here
//             half-way), then a text with the two pictures of
//             PALVO_E2E_PICTURES picked with the picture button;
//   receiver: saves the first two offers into PALVO_E2E_RECV_DIR (the
//             chooser answers with it, no dialog), refuses the third,
//             takes the fourth until the peer cancels, and waits for the
//             text and its two pictures.
// With PALVO_E2E_UNSAFE the sender forges the table of its first merged
// file (the names after the first one become "..\..\escaped.txt" and an
// absolute name) and then offers PALVO_E2E_BIG as a second, normal file; the
// receiver takes both offers into PALVO_E2E_RECV_DIR.
// With PALVO_E2E_FOLDER_ONLY the sender offers only the folder; the receiver,
// with PALVO_E2E_FILES_ONLY, takes only the first offer.
//   portrait-term: logs in, lets a contact's portrait offer arrive whose
//             pieces never follow, makes a temporary file of its own, and
//             ends itself with SIGTERM.
// Reports "event: ..." lines; PALVO_E2E_SHOT_<name> are the chat window's
// pictures.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/palvo_app.h"
#include "chat/core/chat_payload.h"
#include "chat/palvo_chat.h"
#include "chat/parts/file_transfer.h"
#include "chat/session_history.h"
#include "main/chat_list.h"
#include "main/core/session.h"
#include "main/open_chat.h"
#include "main/palvo_dlg.h"
#include "model/globals.h"
#include "model/portraits.h"
#include "model/record_lists.h"
#include "net/engine_runtime.h"
#include "net/engine.h"
#include "net/engine_wiring.h"
#include "net/file_packets.h"
#include "net/peer_io.h"
#include "util/paths.h"
#include "util/session_globals.h"
#include "tests/net/netns_topology.h"
#include "tests/support/e2e_driver.h"

namespace {

using e2e::Env;
using e2e::Eval;
using e2e::Event;
using e2e::JsQuote;

std::vector<std::string> Lines(const char* text) {
    std::vector<std::string> out;
    std::istringstream in(text ? text : "");
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.push_back(l);
    return out;
}

class Driver : public e2e::PeerDriver {
private:
    void Started() override {
        PeerDriver::Started();
        if (m_role.empty()) m_role = "sender";
        chat::SetPathChooser([this](chat::ChooseWhat what, chat::CPalvoChat&) {
            Event(std::string("chooser ") + std::to_string(static_cast<int>(what)));
            return m_choice;
        });
        if (Env("PALVO_E2E_UNSAFE") && m_role == "sender") {
            net::EngineRuntime& rt = m_dlg->EngineRt();
            rt.Rewire([&](net::EngineWiring& w) { w.sendToPeer = [this, &rt](const uint8_t* d, size_t n, const sockaddr_in& to) {
                std::vector<uint8_t> b(d, d + n);
                ForgeMergedTable(b);
                return sendto(rt.State().g_skMsgEngine.load(), b.data(), b.size(), 0,
                              reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == static_cast<ssize_t>(b.size());
            }; });
        }
        if (const char* seed = Env("PALVO_E2E_IMPAIR_SEED")) {
            // Some datagrams twice, some overtaken by the next (seeded, so a
            // failing run can be replayed); the router drops its share.
            m_impairer = std::make_unique<netns_topology::Impairer>(m_dlg->EngineRt().State(), static_cast<uint32_t>(std::atol(seed)), 3, 5);
            m_dlg->EngineRt().Rewire([&](net::EngineWiring& w) { w.sendToPeer = [this](const uint8_t* d, size_t n, const sockaddr_in& to) {
                return m_impairer->Send(d, n, to);
            }; });
        }
    }
    void OnLinked() override { Event("linked ms=" + std::to_string(Ms())); }
    void OnChatReady() override { RecordSysLines(); }
    std::string TimeoutEvent() override {
        return "timeout step=" + std::to_string(m_step) + " lines=" + ChatEval("window.__lines.join('|')") +
               " pending=" + std::to_string(model::GetContactCopy(m_peer).m_LastMessage.m_byType) +
               " tran=" + (TranMode() ? "1" : "0");
    }

    // System lines as the program added them (the page lets most go after 10 s).
    int Lines(const std::string& text) { return SysLines(text); }
    bool TranMode() { return ChatEval("String(fnIsFileTranMode())") == "true"; }
    int ImagesInBox() { return std::atoi(ChatEval("String(fnLocalImgCount())").c_str()); }
    // The window is free for the peer's next offer: the n-th time, told once.
    void TellFree(int n) {
        if (m_told >= n) return;
        m_told = n;
        Tell("free-" + std::to_string(n));
    }
    int Percent() { return std::atoi(ChatEval("String(parseInt($('#ft_progress .ft_percent').text(),10)||0)").c_str()); }
    void Shot(const char* name) {
        e2e::SaveWindowShot(Chat(), Env((std::string("PALVO_E2E_SHOT_") + name).c_str()));
    }
    void Offer(const std::vector<std::string>& paths, uint32_t command) {
        m_choice = paths;
        platform::PostMessage(Chat()->GetSafeHwnd(), platform::WM_COMMAND, nullptr, command);
    }
    // Pictures in the last history record of the conversation.
    int HistoryPictures() {
        std::vector<model::MessageRecord> all;
        chat::SessionHistory().ReadHistory(m_peer, 0, all, false, true, nullptr, 0);
        if (all.empty()) return -1;
        const model::MessageRecord& r = all.back();
        return static_cast<int>(chat::ParseChatPayload(r.m_abyPayload.data(), model::MessageRecord::kPayloadMax).entries.size());
    }

    // A peer that writes unsafe names into its merged table: the first merged
    // file announced is marked, and its table (in piece 0 of loop 0) gets
    // them from its second entry on; the first entry stays as it was.
    void ForgeMergedTable(std::vector<uint8_t>& b) {
        const size_t off =
            (!b.empty() && (b[0] == net::TYPE_RELAYSERVER || b[0] == net::TYPE_RELAYUSER)) ? net::RelayHeader::kSize : 0;
        if (b.size() <= off) return;
        uint8_t* p = b.data() + off;
        const size_t n = b.size() - off;
        if (p[0] == net::TYPE_FILECONTROL && n >= net::FileControlPacket::kSize) {
            uint32_t none = 0;
            if (net::GetU32(p, 32) == 1) m_forgedFile.compare_exchange_strong(none, net::GetU32(p, 20));
            return;
        }
        if (p[0] != net::TYPE_FILE || n < net::FileDataHeader::kSize + 4 || m_forgedFile.load() == 0) return;
        if (net::GetU32(p, 8) != m_forgedFile.load() || net::GetU32(p, 32) != 0 || net::GetU32(p, 40) != 0) return;
        const uint8_t* table = p + net::FileDataHeader::kSize;
        const uint32_t count = net::GetU32(table, 0);
        const char* names[] = {"..\\..\\escaped.txt", "\\abs.txt"};
        for (uint32_t i = 1; i < count && i < 3; ++i) {
            const size_t at = net::FileDataHeader::kSize + 4 + i * net::MergedFileEntry::kSize + 8;
            if (at + net::MergedFileEntry::kNameSize > n) break;
            std::memset(p + at, 0, net::MergedFileEntry::kNameSize);
            std::memcpy(p + at, names[i - 1], std::strlen(names[i - 1]));
        }
    }

    // A contact's portrait offer as its client sends it, from a socket of
    // our own: the program answers and waits for pieces that never come.
    void OfferPortraitFromContact() {
        net::FileControlPacket c;
        c.senderSlot = 3;
        c.senderId = m_peer;
        c.taskId = 4711;
        c.fileId = 1;
        c.size = 20000;
        c.name = "p.jpg";
        c.portrait = 1;
        uint8_t out[net::FileControlPacket::kSize];
        if (!c.Write(out)) return;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(m_dlg->EngineRt().State().g_nPortLocal.load()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd, out, sizeof(out), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        ::close(fd);
    }

    std::string PartFile() {
        namespace fs = std::filesystem;
        const fs::path dir = fs::path(model::GetContactPortraitPath(m_peer)).parent_path();
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".part") return it->path().string();
        return {};
    }

    bool PortraitTermTick() {
        switch (m_step) {
        case 0: return LoginStep();
        case 1:
            // The engine takes a portrait only from a contact, into the
            // contact's portraits folder: both known once the login is in.
            // The datagram waits in the bound socket for the receive loop.
            if (!Awaited(mainwnd::g_bLoggedIn && m_dlg->EngineRt().State().g_nPortLocal.load() > 0 &&
                             model::IsContact(m_peer) && !model::GetContactPortraitPath(m_peer).empty(),
                         "the contact and its portraits folder known"))
                break;
            OfferPortraitFromContact();
            Next(2);
            break;
        case 2: {
            const std::string part = PartFile();
            if (!Awaited(!part.empty(), "the portrait's part file")) break;
            Event("part " + part);
            Event("temp " + util::MakeTempFileName());
            Event("tag " + util::Process().g_strInstanceTag);
            Event("terminating");
            ::kill(::getpid(), SIGTERM);
            Next(3);
            break;
        }
        default: break;  // the exit road ends the program
        }
        return true;
    }

    bool Step() override {
        if (m_role == "portrait-term") return PortraitTermTick();
        if (!m_keyKnown && m_step >= 1) {
            const model::ContactRecord c = model::GetContactCopy(m_peer);
            if (c.m_anSessionKey[0] || c.m_anSessionKey[1] || c.m_anSessionKey[2] || c.m_anSessionKey[3]) {
                m_keyKnown = true;
                Event("peer-key ms=" + std::to_string(Ms()));
            }
        }
        if (ChatSteps()) return true;
        return m_role == "sender" ? SenderTick() : ReceiverTick();
    }

    bool SenderTick() {
        switch (m_step) {
        case 10:
            if (!Awaited(PeerTold("chat-open"), "the peer's chat window")) break;
            if (Env("PALVO_E2E_FOLDER_ONLY")) {
                Offer({Env("PALVO_E2E_SEND_FOLDER")}, chat::ID_SENDFOLDER);
                Event("offer folder");
                Next(50);
                break;
            }
            Offer(::Lines(Env("PALVO_E2E_SEND_FILES")), chat::ID_SENDFILES);
            Event("offer files");
            Next(11);
            break;
        case 50:
            if (Lines("文件已发送") >= 1) {
                Event("folder-sent tran=" + std::string(TranMode() ? "1" : "0"));
                Shot("SENT");
                Finish();
                return false;
            }
            break;
        case 11:
            // The request's bar, once on the screen (it goes when the peer takes it).
            if (!m_shotOffer && ChatEval("String(fnIsFTWaitBarSend())") == "true" && e2e::Painted(Chat())) {
                m_shotOffer = true;
                Shot("OFFER");
            }
            if (Lines("文件已发送") >= 1) {
                Event("files-sent tran=" + std::string(TranMode() ? "1" : "0"));
                Shot("SENT");
                if (Env("PALVO_E2E_FILES_ONLY")) {
                    Finish();
                    return false;
                }
                if (Env("PALVO_E2E_UNSAFE")) {
                    Next(40);
                    break;
                }
                Next(12);
            }
            break;
        case 12:
            // The peer's window ends the transfer when its last file is written;
            // an offer that comes while it still shows the transfer is not shown.
            if (!Awaited(PeerTold("free-1"), "the peer's window out of the first transfer")) break;
            Offer({Env("PALVO_E2E_SEND_FOLDER")}, chat::ID_SENDFOLDER);
            Event("offer folder");
            Next(13);
            break;
        case 13:
            if (Lines("文件已发送") >= 2) {
                Event("folder-sent");
                Next(14);
            }
            break;
        case 14:
            if (!Awaited(PeerTold("free-2"), "the peer's window out of the folder's transfer")) break;
            Offer(::Lines(Env("PALVO_E2E_SEND_FILES")), chat::ID_SENDFILES);
            Next(15);
            break;
        case 15:
            if (Lines("对方现在不方便") >= 1) {
                Event("refused tran=" + std::string(TranMode() ? "1" : "0"));
                Next(16);
            }
            break;
        case 16:
            if (!Awaited(PeerTold("free-3"), "the peer's window without the refused offer")) break;
            Offer({Env("PALVO_E2E_BIG")}, chat::ID_SENDFILES);
            Next(17);
            break;
        case 17:
            if (Percent() >= 1) {
                Event("sending percent=" + std::to_string(Percent()));
                Shot("SENDING");
                ChatEval("document.getElementById('ft_cancel').click();1");
                Next(18);
            }
            break;
        case 18:
            if (!Awaited(Lines("文件发送已取消") >= 1 && !TranMode(), "the cancel's line and the window out of the transfer"))
                break;
            Event("cancelled lines=" + std::to_string(Lines("文件发送已取消")) + " tran=" + (TranMode() ? "1" : "0"));
            Next(19);
            break;
        case 19:
            // The user types, then picks two pictures with the picture button.
            if (!Awaited(PeerTold("free-4"), "the peer's window told of the cancel")) break;
            ChatEval("$('#local_textbox').text('两张图片:');fnFocusLocalBox(true);1");
            m_choice = {::Lines(Env("PALVO_E2E_PICTURES")).at(0)};
            ChatEval("document.getElementById('a_sendimg').click();1");
            Next(21);
            break;
        case 21:
            if (!Awaited(ImagesInBox() >= 1, "the first picture in the input box")) break;
            m_choice = {::Lines(Env("PALVO_E2E_PICTURES")).at(1)};
            ChatEval("document.getElementById('a_sendimg').click();1");
            Next(22);
            break;
        case 22:
            if (!Awaited(ImagesInBox() >= 2, "the second picture in the input box")) break;
            Event("input-pictures " + std::to_string(ImagesInBox()));
            ChatEval("document.getElementById('ok_btn').click();1");
            Event("pictures-sent");
            Next(20);
            break;
        case 40:
            // The peer's window is free again only once its failure is shown.
            if (!Awaited(PeerTold("free-1"), "the peer's window showing the failure")) break;
            Offer({Env("PALVO_E2E_BIG")}, chat::ID_SENDFILES);
            Event("offer second");
            Next(41);
            break;
        case 41:
            if (Lines("文件已发送") >= 2) {
                Event("second-sent tran=" + std::string(TranMode() ? "1" : "0"));
                Shot("END");
                Finish();
                return false;
            }
            break;
        case 20:
            // The peer fetches the pictures from here.
            if (!Awaited(PeerTold("pictures-shown"), "the pictures shown on the peer") ||
                !Awaited(HistoryPictures() == 2, "the text's history record with both pictures"))
                break;
            Event("history-pictures " + std::to_string(HistoryPictures()));
            Shot("END");
            Finish();
            return false;
        }
        return true;
    }

    bool m_keyKnown = false;
    std::string m_refused;  // the msg_id of the refused offer's bar
    bool ReceiverTick() {
        switch (m_step) {
        case 10:
        case 11:
            if (m_step == 11 && !TranMode()) TellFree(1);
            if (ChatEval("String(fnIsFTWaitBarRecv())") == "true") {
                if (m_step == 10) Shot("OFFER");
                Event("offer " + ChatEval("$('#waitbar_filerecv .waitbar_line').text()"));
                m_choice = {Env("PALVO_E2E_RECV_DIR")};
                ChatEval("document.getElementById('fr_saveas').click();1");
                Next(m_step == 10 ? 12 : 13);
            }
            break;
        case 12:
            if (!m_shotRecv && TranMode() && e2e::Painted(Chat())) {
                m_shotRecv = true;
                Shot("RECEIVING");
            }
            if (Env("PALVO_E2E_UNSAFE") && Lines("文件接收异常") >= 1) {
                Next(39);
                break;
            }
            if (Lines("文件已接收") >= 1) {
                Event("files-received tran=" + std::string(TranMode() ? "1" : "0"));
                m_shotRecv = false;
                if (Env("PALVO_E2E_FILES_ONLY")) {
                    Next(30);
                    break;
                }
                Next(11);
            }
            break;
        case 39:
            // The failure line comes first; the bar goes with it or soon after.
            if (!Awaited(!TranMode(), "the window out of the failed transfer")) break;
            Event("merged-failed tran=" + std::string(TranMode() ? "1" : "0") + " bars=" +
                  ChatEval("String($('#ft_progress, #ft_writing').length)"));
            Shot("FAILED");
            TellFree(1);
            Next(40);
            break;
        case 40:
            if (ChatEval("String(fnIsFTWaitBarRecv())") == "true") {
                Event("second-offer " + ChatEval("$('#waitbar_filerecv .waitbar_line').text()"));
                m_choice = {Env("PALVO_E2E_RECV_DIR")};
                ChatEval("document.getElementById('fr_saveas').click();1");
                Next(41);
            }
            break;
        case 41:
            if (Lines("文件已接收") >= 1 && !TranMode()) {
                Event("second-received");
                Shot("END");
                Finish();
                return false;
            }
            break;
        case 30:
            // The end line comes first; the window leaves its transfer mode after it.
            if (!Awaited(!TranMode(), "the window out of the transfer")) break;
            Event("files-received-end tran=" + std::string(TranMode() ? "1" : "0"));
            Shot("RECEIVED");
            Finish();
            return false;
        case 13:
            if (Lines("文件已接收") >= 2 && !TranMode()) {
                Event("folder-received");
                Shot("RECEIVED");
                TellFree(2);
                Next(14);
            }
            break;
        case 14:
            if (ChatEval("String(fnIsFTWaitBarRecv())") == "true") {
                m_refused = ChatEval("$('#waitbar_filerecv').attr('msg_id')");
                ChatEval("document.getElementById('fr_cancel').click();1");
                Event("refusing");
                Next(15);
            }
            break;
        case 15:
            if (ChatEval("String(fnIsFTWaitBarRecv())") != "true") TellFree(3);
            // The refused bar stays until the window has taken the click: only
            // the next offer's bar is the one to save.
            if (m_told >= 3 && ChatEval("String($('#waitbar_filerecv').length > 0 && $('#waitbar_filerecv').attr('msg_id') !== " +
                                        JsQuote(m_refused) + ")") == "true") {
                m_choice = {Env("PALVO_E2E_RECV_DIR")};
                ChatEval("document.getElementById('fr_saveas').click();1");
                Next(16);
            }
            break;
        case 16:
            if (Lines("对方取消了文件发送") >= 1) {
                Event("peer-cancelled tran=" + std::string(TranMode() ? "1" : "0"));
                TellFree(4);
                Next(17);
            }
            break;
        case 17:
            if (!m_textSeen && ChatEval("String($('#remote_textbox_inner').text().indexOf('两张图片') >= 0)") == "true") {
                m_textSeen = true;
                Event("text-shown placeholders=" + ChatEval("String($('#remote_textbox_inner img.img_placeholder').length)") +
                      " images=" + ChatEval("String($('#remote_textbox_inner .external_img').length)"));
            }
            if (m_textSeen && ChatEval("String($('#remote_textbox_inner .external_img').length)") == "2") {
                Event("pictures-shown srcs=" +
                      ChatEval("$('#remote_textbox_inner .external_img').map(function(){return this.src;}).get().join('|')"));
                Tell("pictures-shown");
                Next(18);
            }
            break;
        case 18:
            if (!Awaited(HistoryPictures() == 2, "the text's history record with both pictures")) break;
            Event("history-pictures " + std::to_string(HistoryPictures()));
            Shot("END");
            Finish();
            return false;
        }
        return true;
    }

    std::atomic<uint32_t> m_forgedFile{0};
    std::unique_ptr<netns_topology::Impairer> m_impairer;
    std::vector<std::string> m_choice;
    bool m_shotOffer = false;
    bool m_shotRecv = false;
    bool m_textSeen = false;
    int m_told = 0;
};

}  // namespace

int main() {
    static Driver driver;
    return e2e::RunProgram(driver);
}
