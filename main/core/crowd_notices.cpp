#include "main/core/crowd_notices.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "model/crowd_tables.h"
#include "model/globals.h"
#include "model/portraits.h"
#include "model/record_lists.h"
#include "net/crowd_late_sends.h"
#include "net/message_payload.h"
#include "net/msg_sender.h"
#include "util/log.h"
#include "util/xxtea.h"

namespace mainwnd {

namespace {

CrowdNoticeStarter& Starter() {
    static CrowdNoticeStarter starter;
    return starter;
}

int Start(net::EngineRuntime& rt, const net::TransferTask& task) {
    if (Starter()) return Starter()(task);
    auto started = net::StartMsgSend(rt, task);
    return started ? *started : -1;
}

}  // namespace

void SetCrowdNoticeStarterForTesting(CrowdNoticeStarter starter) { Starter() = std::move(starter); }

CrowdNoticeSend SendCrowdNotice(net::EngineRuntime& rt, int64_t crowdId, uint8_t type, int64_t subjectId,
                                const std::string& text1, const std::string& text2, int64_t value) {
    const model::CrowdRecord crowd = model::GetCrowdCopy(crowdId);
    if (crowd.m_n64CrowdID <= 0 || crowd.m_bRemoved || crowd.m_bDismissed) return CrowdNoticeSend::Refused;

    net::TransferTask task;
    task.m_n64CrowdID = crowd.m_n64CrowdID;
    model::CrowdNoticeBody body;
    body.crowdId = crowd.m_n64CrowdID;
    body.subjectId = subjectId;
    body.text1 = text1;
    body.text2 = text2;
    body.value = value;
    uint8_t buffer[net::kPayloadBufferSize] = {};
    const auto bytes = body.Write();
    std::memcpy(buffer, bytes.data(), bytes.size());
    if (!net::SetPayload(task, buffer, sizeof buffer, static_cast<int>(bytes.size()), type,
                         model::IsPlainCrowdNotice(type)))
        return CrowdNoticeSend::Failed;

    const int64_t self = model::Session().g_n64UserID;
    for (const model::ContactRecord& m : crowd.m_vecMembers) {
        if (m.m_n64ContactID == self) continue;
        const model::ContactRecord target = model::IsLanUser(m.m_n64ContactID) ? model::GetLanUserCopy(m.m_n64ContactID) : m;
        net::AddReceiver(task, target);
    }
    // A member a kept text or notice still waits for gets this one after it;
    // not the member removed by it, who is out of the list, and so waited for
    // by nothing, the moment after.
    const bool removesOther = type == model::CROWD_NOTICE_REMOVED && subjectId != self;
    net::HoldBackForKeptMembers(rt, task, crowd.m_n64CrowdID, removesOther ? subjectId : 0);
    if (task.m_vecReceivers.empty()) {
        // The join announcement is tried again as a whole until someone is reached.
        if (type != model::CROWD_NOTICE_ATTENDED) net::KeepForLateCrowdMembers(rt, task, crowd.m_n64CrowdID);
        return CrowdNoticeSend::NoReceiver;
    }
    bool started = Start(rt, task) >= 0;
    if (!started) {
        // The pool may free up once finished tasks are swept; one more try, then
        // the loss is written down rather than passed over.
        net::SweepTransferTasks();
        started = Start(rt, task) >= 0;
    }
    // Members not reachable yet (a newcomer whose addresses are on their way) get it when they are.
    if (started) net::KeepForLateCrowdMembers(rt, task, crowd.m_n64CrowdID);
    if (started) return CrowdNoticeSend::Started;
    util::WriteLogF("crowd notice %d for crowd %lld not sent: no free task", static_cast<int>(type),
                    static_cast<long long>(crowdId));
    return CrowdNoticeSend::Failed;
}

CrowdNoticeSend SendCrowdNotice16(net::EngineRuntime& rt, int64_t crowdId, int64_t memberId) {
    return SendCrowdNotice(rt, crowdId, model::CROWD_NOTICE_REMOVED, memberId, "", "", 0);
}

CrowdNoticeSend SendCrowdNotice17(net::EngineRuntime& rt, int64_t crowdId, const std::string& nickname) {
    return SendCrowdNotice(rt, crowdId, model::CROWD_NOTICE_ATTENDED, model::Session().g_n64UserID, nickname, "", 0);
}

CrowdNoticeSend SendCrowdConfigNotice(net::EngineRuntime& rt, int64_t crowdId, const std::string& notice,
                                      int64_t noticeTime) {
    std::string nickname;
    {
        std::lock_guard lock(model::g_csGlobal);
        nickname = model::Session().g_strNickname;
    }
    return SendCrowdNotice(rt, crowdId, model::CROWD_NOTICE_CONFIG, model::Session().g_n64UserID, nickname, notice,
                           noticeTime);
}

CrowdNoticeSend SendCrowdNotice19(net::EngineRuntime& rt, int64_t crowdId) {
    return SendCrowdNotice(rt, crowdId, model::CROWD_NOTICE_DISMISSED, 0, "", "", 0);
}

CrowdNoticeSend SendCrowdNicknameNotice(net::EngineRuntime& rt, int64_t crowdId, const std::string& nickname) {
    return SendCrowdNotice(rt, crowdId, model::CROWD_NOTICE_NICKNAME, model::Session().g_n64UserID, nickname, "", 0);
}

CrowdNoticeOutcome ApplyCrowdNotice(const model::MessageRecord& record) {
    CrowdNoticeOutcome out;
    out.type = record.m_byType;
    out.crowdId = record.m_n64CrowdID;
    if (!model::IsCrowdNoticeType(record.m_byType)) return out;
    const model::CrowdRecord crowd = model::GetCrowdCopy(record.m_n64CrowdID);
    if (crowd.m_n64CrowdID <= 0) return out;
    const int64_t sender = record.m_n64SenderID;
    // A notice that claims to come from this user is nobody's.
    if (sender == model::Session().g_n64UserID) return out;
    const bool member = std::any_of(crowd.m_vecMembers.begin(), crowd.m_vecMembers.end(),
                                    [&](const model::ContactRecord& m) { return m.m_n64ContactID == sender; });

    std::array<uint8_t, model::CrowdNoticeBody::kSize> bytes {};
    std::memcpy(bytes.data(), record.m_abyPayload.data(), bytes.size());
    if (!model::IsPlainCrowdNotice(record.m_byType)) {
        // Only a member whose key we hold can have enciphered it.
        if (!member) return out;
        const model::ContactRecord m = model::GetCrowdMemberCopy(crowd.m_n64CrowdID, sender);
        uint32_t words[16];
        std::memcpy(words, bytes.data(), sizeof words);
        util::XxteaCode(words, -16, m.m_anSessionKey);
        std::memcpy(bytes.data(), words, sizeof words);
    }
    const auto body = model::CrowdNoticeBody::Read(bytes.data(), bytes.size());
    if (!body) return out;
    const model::CrowdNoticeCheck check{record.m_byType, sender, crowd.m_n64CrowdID, crowd.m_n64OwnerID, member,
                                        &*body};
    if (!model::AcceptCrowdNotice(check)) {
        // Judged again once the service's data name the owner; a crowd whose
        // data came and name none stays as it is.
        out.awaitsOwner = !crowd.m_bDataReceived && !crowd.m_bRemoved && !crowd.m_bDismissed &&
                          model::CrowdNoticeAwaitsOwner(check);
        util::WriteLogF("crowd notice %d from %lld refused%s", static_cast<int>(record.m_byType),
                        static_cast<long long>(sender), out.awaitsOwner ? " until the owner is known" : "");
        return out;
    }
    out.applied = true;
    out.subjectId = body->subjectId;
    const int64_t self = model::Session().g_n64UserID;
    switch (record.m_byType) {
    case model::CROWD_NOTICE_REMOVED:
        if (body->subjectId == self) {
            model::ClearCrowdMembers(crowd.m_n64CrowdID);
            out.leftCrowd = true;
        } else {
            out.membersChanged = model::RemoveCrowdMember(crowd.m_n64CrowdID, body->subjectId) != 0;
        }
        break;
    case model::CROWD_NOTICE_ATTENDED: {
        // A newcomer who is a contact is reachable at once at the contact's
        // addresses: a link answer marks every record of the id linked, and a
        // record without addresses would be passed over by the next notice
        // until the crowd's data arrive.
        model::ContactRecord m;
        if (model::IsContact(body->subjectId)) {
            m = model::GetContactCopy(body->subjectId);
            m.m_vecPendingMsgIds.clear();
        }
        m.m_n64ContactID = body->subjectId;
        m.m_strCrowdNickname = body->text1;
        out.membersChanged = model::AddCrowdMember(crowd.m_n64CrowdID, m) != 0;
        break;
    }
    case model::CROWD_NOTICE_CONFIG:
        model::SetCrowdNotice(crowd.m_n64CrowdID, body->text2, body->value);
        out.noticeChanged = true;
        break;
    case model::CROWD_NOTICE_DISMISSED:
        model::ClearCrowdMembers(crowd.m_n64CrowdID);
        // The crowd is gone: so are its pictures.
        for (const std::string& path :
             {model::GetContactPortraitPath(crowd.m_n64CrowdID), model::GetTempPortraitPath(crowd.m_n64CrowdID)}) {
            std::error_code ec;
            if (!path.empty()) std::filesystem::remove(path, ec);
        }
        out.leftCrowd = true;
        break;
    case model::CROWD_NOTICE_NICKNAME:
        model::SetCrowdMemberNickname(crowd.m_n64CrowdID, body->subjectId, body->text1);
        out.membersChanged = true;
        break;
    }
    return out;
}

}  // namespace mainwnd
