/*
 * Lays out the string lists for the page's start calls, where a value is known only by its
 * position. BuildCommonChatArgs makes the shared front part and each init builder appends its
 * conversation's values behind it, so one shared text more or less would move every argument after
 * it. The medal values form a short list of their own without the shared part, and the crowd's
 * members go as one JSON text.
 */
#include "chat/core/chat_page_args.h"

#include <json/json.h>

#include "model/profile_dictionary.h"

namespace chat {

namespace {

// Positions 1 to 81.
const char* const kChatTexts[] = {
    "（空）", "查看更多消息", "退出", "全部清空", "下一页", "下一页", "页", "您要删除该成员，是否确认？", "群内昵称:",
    "关闭私聊", "开启私聊", "还有未完成的任务，是否退出？", "您要删除该联系人，是否确认？",
    "您要将该联系人加入黑名单，是否确认？", "您要清除所有消息记录，是否确认？", "取消文件发送", "打开文件夹", "离线",
    "接受", "婉拒", "取消", "个文件,", "(文件夹:", "接受", "婉拒", "另存", "关闭", "切换屏幕", "截图",
    "麦克风状态：开启", "麦克风状态：关闭", "调低音量", "调高音量", "视频通话", "发送文件", "设置", "历史消息", "皮肤",
    "设置", "最小化", "关闭", "放大字体", "缩小字体", "粗体切换", "字体颜色", "快捷回复", "表情", "发送图片", "屏幕截图",
    "我的颜色", "对方颜色", "色情言论", "反动言论", "其它不良信息", "对方正在输入", "开启私聊", "删除成员", "发送",
    "相册", "公告", "设置", "当前操作仍在进行，请稍后重试", "语音通话", "URL链接，点击将打开！", "刚才", "秒前",
    "分钟", "分钟前", "小时", "前", "音视频设置", "点击查看信息", "添加与会者", "添加与会者 (基于组)", "星期天",
    "星期一", "星期二", "星期三", "星期四", "星期五", "星期六",
};
// The album path must land on position 82, right behind this table; a text added or dropped here
// stops the build instead of shifting it.
static_assert(sizeof(kChatTexts) / sizeof(kChatTexts[0]) == 81);

// Positions 84 to 141.
const char* const kCardTexts[] = {
    "公告:", "成员:", "名称:", "类别:", "子类:", "简介:", "有", "个人觉得挺赞的", "点击复制", "账号:", "性别:", "年龄:",
    "区域:", "城市:", "已婚:", "学历:", "收入:", "身高:", "体重:", "关于:", "籍贯:", "民族:", "生肖:", "星座:", "血型:",
    "信仰:", "体型:", "孩子:", "住房:", "汽车:", "兄妹:", "职业:", "单位:", "语言:", "学校:", "吸烟:", "喝酒:",
    "喜欢的食物:", "喜欢的地方:", "喜欢的活动:", "喜欢的运动:", "喜欢的音乐:", "喜欢的节目:", "点击复制", "动态", "资料",
    "相册", "备注", "访问主页", "关闭", "对方没有公开资料", "国家:", "添加", "（对方已是联系人）", "（这是您自己）",
    "新消息", "全屏查看", "昵称:",
};
static_assert(sizeof(kCardTexts) / sizeof(kCardTexts[0]) == 58);

}  // namespace

std::vector<std::string> BuildCommonChatArgs(const ChatPageOptions& o) {
    std::vector<std::string> a(std::begin(kChatTexts), std::end(kChatTexts));
    // Positions 82 and 83 lie between the two tables: 81 + 2 + 58 + 3 options = 144 in all.
    a.push_back(o.albumPath);
    a.push_back("正在获取...");
    a.insert(a.end(), std::begin(kCardTexts), std::end(kCardTexts));
    a.push_back(std::to_string(o.fontBold));
    a.push_back(std::to_string(o.fontColor));
    a.push_back(std::to_string(o.fontColorPeer));
    return a;
}

std::string OnlineStatusLabel(int status) {
    switch (status) {
    case 0: return "有空";
    case 2: return "忙碌";
    case 3: return "离开";
    default: return "离线";
    }
}

std::vector<std::string> BuildInitArgs(const ChatPageOptions& o, const OneToOneArgs& x) {
    std::vector<std::string> a = BuildCommonChatArgs(o);
    // Positions 145 to 155. The status goes out twice, as its label at 149 and as its number at
    // 150.
    a.insert(a.end(), {x.peerId, x.portrait, x.name, x.statusInfo, OnlineStatusLabel(x.status), std::to_string(x.status),
                       std::to_string(x.skin), x.custSkin, "正在处理收到的文件", "正在上传图片", "屏幕尺寸切换"});
    return a;
}

std::vector<std::string> PeerMedalsArgs(int64_t onlineSeconds, int32_t memberFlag) {
    // Start values, so whatever the lookup leaves unset goes out as "0", "0" and an empty tip.
    int32_t level = 0, type = 0;
    std::string tip;
    model::GetProfileDictionary().FindMemberLevel(onlineSeconds, level, type, tip);
    return {std::to_string(level), std::to_string(type), tip, memberFlag != 0 ? "1" : "0"};
}

std::vector<std::string> BuildInitCrowdArgs(const ChatPageOptions& o, const CrowdArgs& x) {
    std::vector<std::string> a = BuildCommonChatArgs(o);
    // Positions 145 to 150; a crowd without a name sends its id in the name's place.
    a.insert(a.end(), {x.crowdId, x.name.empty() ? x.crowdId : x.name, x.readme, x.portrait, x.admin ? "1" : "0",
                       x.dataReceived ? "1" : "0"});
    return a;
}

std::string BuildCrowdMembersJson(const std::vector<CrowdMemberItem>& members) {
    // Made an array from the start, so that an empty member list is written as "[]" and not as
    // null.
    Json::Value arr(Json::arrayValue);
    for (const CrowdMemberItem& m : members) {
        Json::Value v;
        v["id"] = Json::Int64(m.id);
        v["nickname"] = m.nickname;
        v["portrait"] = m.portrait;
        v["online_status"] = m.onlineStatus;
        arr.append(v);
    }
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    return Json::writeString(b, arr);
}

std::vector<std::string> BuildInitConferenceArgs(const ChatPageOptions& o, bool audio, const std::string& creatorNick,
                                                 bool creator) {
    std::vector<std::string> a = BuildCommonChatArgs(o);
    // Position 145; the 15 texts follow at 146 to 160, the creator's name at 161 and the creator
    // flag at 162.
    a.push_back(audio ? "1" : "0");
    a.insert(a.end(), {"设置会议主题", "召集的视频会议", "个成员, 无法召开会议", "个成员, 超过会议允许最大人数, 需要手工选择",
                       "个成员", "删除", "准备邀请", "邀请中", " (已结束)", "会议已结束", "对方退出", "召集的语音会议",
                       "简短文字交流", "通话中", "连接中"});
    a.push_back(creatorNick);
    a.push_back(creator ? "1" : "0");
    return a;
}

}  // namespace chat

