#!/usr/bin/python3
"""Renders the chat page in WebKitGTK with a stand-in window.external and
keeps screenshots of a conversation and of the history view in
tests/artifacts/. Run under Xvfb:

    xvfb-run -a /usr/bin/python3 tests/pages/chat_screenshot.py
"""
import html
import json
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import screenshot as base  # noqa: E402

TEXTS = {2: "查看更多消息", 3: "退出", 4: "全部清空", 5: "下一页", 6: "下一页", 7: "页", 12: "还有未完成的任务，是否退出？",
         15: "您要清除所有消息记录，是否确认？", 17: "打开文件夹", 18: "离线", 21: "取消", 34: "视频通话", 35: "发送文件",
         36: "设置", 37: "历史消息", 38: "皮肤", 39: "设置", 40: "最小化", 41: "关闭", 46: "快捷回复", 47: "表情",
         48: "发送图片", 49: "屏幕截图", 55: "对方正在输入", 58: "发送", 62: "当前操作仍在进行，请稍后重试", 63: "语音通话",
         64: "URL链接，点击将打开！", 65: "刚才", 66: "秒前", 68: "分钟前", 69: "小时", 70: "前", 72: "点击查看信息"}
NOW = 1715767200


def init_args():
    args = [TEXTS.get(i, "") for i in range(1, 142)] + ["0", "0", "0"]
    args += ["100002", "", "小红", "今天也要开心", "有空", "0", "0", "", "正在处理收到的文件", "正在上传图片", "屏幕尺寸切换"]
    return args


def row(text_html, peer, t, mid, name):
    who = "peer" if peer else "self"
    arrow = "#1519" if peer else "#1521"
    side = "left" if peer else "right"
    return (f'<ul class="msg_layout_normal msg_row " b_peersaid="{int(peer)}" recv_time="{t}" recvmsg_id="{mid}">'
            f'<li class="msg_label_box fontcolor_{who}">{name}&nbsp;<span class="msg_ts" ts="{t}">{t}</span></li>'
            f'<li class="msg_label_box_mobile" style="display:none;"><img class="msg_portrait_{who}" src="res:/png/#1437"/>'
            f'<img class="msg_mobile_arrow" src="res:/png/{arrow}" style="position:absolute;{side}:24px;top:10px;'
            f'width:10px;height:8px;"/></li><li class="allow_copy  fontcolor_0 fontsize_1 fontbold_0 msg_box '
            f'msg_box_hoverout" recvmsg_id="{mid}" b_peersaid="{int(peer)}">{text_html}</li></ul>'
            f'<div class="msg_ts mobile_ts_{who}" style="display:none;" ts="{t}">{t}</div>')


def live(text_html, peer, t, mid):
    name = "小红" if peer else "阿明"
    return base.js_call("fnAppendChatMessage", row(text_html, peer, t, mid, name), text_html,
                        "1" if peer else "0", str(t), "0", "0", "0")


def main():
    external = base.EXTERNAL.replace("return '';", "return n === 'fnGetCurTimeUT' ? '%d' : (n.indexOf('fnIs') === 0 ? true : '');" % NOW)
    view, win = base.offscreen_view(423, 521, external)

    emo = '<img id="123456789" src="res:/gif/#401"/>'
    hostile = html.escape('<img src=x onerror=alert(1)> <script>alert(2)</script>', quote=True)
    conversation = (
        base.js_call("fnInit", *init_args()) + base.js_call("fnResetRemoteBox") +
        base.js_call("fnPromptNotVeryFreshMsg") +
        live("你好！周末一起去爬山吗？" + emo, True, NOW - 600, 1) +
        live("好呀，几点出发？", False, NOW - 540, 2) +
        live("早上八点，地铁站见 %0;", True, NOW - 300, 3) +
        live(hostile, True, NOW - 120, 4) +
        live("这段文字会原样显示，不会执行。", False, NOW - 60, 5) +
        base.js_call("fnAppendSysMsg", "2024/05/15 18:00:00 ", "文件已接收", "0", "1", "/tmp") +
        base.js_call("fnShowWrittingNotify") +
        "document.getElementById('local_textbox').textContent = '那就这么定了';")
    history = base.js_call("fnHistoryViewShow") + "".join(
        base.js_call("fnHistoryViewShowPage", row(html.escape(f"第 {i} 条历史消息"), i % 2 == 0, NOW - 86400 * 3 + i * 60,
                                                  100 + i, "小红" if i % 2 == 0 else "阿明"), "3", "3")
        for i in range(1, 9))
    steps = [(conversation, "chat_conversation.png"), (history, "chat_history.png"),
             ("JSON.stringify([document.querySelectorAll('script').length, window.__calls.length])", None)]
    base.play(view, win, "palvo://app/html/277", steps)


if __name__ == "__main__":
    main()
