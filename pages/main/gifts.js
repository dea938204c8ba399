// Gifts, the star period and the coin account on the main page: the
// send-gifts, gifts-box and star-apply dialogs and their web-service calls.
// Loaded after login.js, so these definitions replace its placeholders.

// Coins per gift, by gift number (1-12, the names of DICT_GIFTS); the service
// charges the same.
var GIFT_PRICES = [0, 1, 2, 5, 2, 5, 5, 3, 20, 50, 100, 200, 300];
var GIFT_GLYPHS = ['', '\u263A', '\u273F', '\u265B', '\u2665', '\u2665\u2665', 'LOVE', '\u2764', '\u25C7', '\u2638',
    '\u2302', '\u2693', '\u2708'];
// The gifts text goes to the receiver in a 180-byte field.
var GIFTS_TEXT_MAX = 179;
var GIFT_VALID_SECONDS = 7 * 86400;
var STAR_DAY_COIN = 1;
var ACCOUNT_REFRESH_DELAY_MILSECONDS = 3000;

var g_gifts = { coins: 0, box_open: false, box: null, send: null, star: null, blink: null };
// The star of a running star period twinkles, one step this often.
var STAR_BLINK_MILSECONDS = 150;

function fnGiftName(n) { return fnTranslateGiftName(n); }

function fnGiftTileHtml(n, extra) {
    return '<div class="gift_glyph gift_' + n + '">' + fnHtmlEscape(GIFT_GLYPHS[n] || '?') + '</div>' +
        '<div class="gift_name">' + fnHtmlEscape(fnGiftName(n)) + '</div>' + (extra || '');
}

function fnCoinLine(id) {
    return '<div class="gift_coins"><span>' + fnHtmlEscape(T('p_TEXT_STARAPPLY_VALUE_14')) + '</span><b id="' + id +
        '">' + fnHtmlEscape(String(g_gifts.coins)) + '</b><span>' + fnHtmlEscape(T('p_TEXT_SENDGIFTS_VALUE_15')) +
        '</span><a id="coin_charge" class="link status gift_topup">' + fnHtmlEscape(T('p_TEXT_STARAPPLY_VALUE_15')) +
        '</a><a class="link status gift_refresh">' + fnHtmlEscape(T('p_TEXT_STARAPPLY_VALUE_16')) + '</a></div>';
}

function fnBindCoinLine() {
    $('#inline_dlg_box .gift_refresh').bind('click', fnAccountRefreshNow);
}

function fnDlgClosed() {
    fnStarBlinkStop();
    g_gifts.box_open = false;
    g_gifts.box = g_gifts.send = g_gifts.star = null;
    fnCloseInlineDlg();
}

function fnDateOf(ts) {
    var t = fnGetSafeValueInt(ts);
    if (t <= 0) return T('p_TEXT_STARAPPLY_VALUE_3');
    var d = new Date(t * 1000);
    return d.getFullYear() + T('p_TEXT_STARAPPLY_VALUE_4') + (d.getMonth() + 1) + T('p_TEXT_STARAPPLY_VALUE_5') +
        d.getDate() + T('p_TEXT_STARAPPLY_VALUE_6');
}

// The top-up link ("coin_charge") is the program's: it opens the account's web page.
function fnMonthDayOf(ts) {
    var d = new Date(fnGetSafeValueInt(ts) * 1000);
    return (d.getMonth() + 1) + T('p_TEXT_STARAPPLY_VALUE_5') + d.getDate() + T('p_TEXT_STARAPPLY_VALUE_6');
}

// ---- send gifts ----------------------------------------------------------------------
function fnDlgSendGifts(coin_cnt, contact_id) {
    try {
        fnCheckArguments(2, arguments.length, 'fnDlgSendGifts');
        g_gifts.coins = fnGetSafeValueInt(coin_cnt);
        var id = fnGetSafeValue(contact_id);
        if (id === '') return;
        fnDlgClosed();
        g_gifts.send = { contact_id: id, counts: {} };
        var tiles = '';
        for (var n = 1; n < DICT_GIFTS.length; n++)
            tiles += '<li class="gift_tile status" gift="' + n + '">' + fnGiftTileHtml(n, '<div class="gift_price">' +
                GIFT_PRICES[n] + fnHtmlEscape(T('p_TEXT_SENDGIFTS_VALUE_15')) + '</div><span class="gift_count"></span>') +
                '</li>';
        $('#inline_dlg_box').html('<div id="dlg_sendgifts" class="inline_dlg"><div class="inline_dlg_title">' +
            fnHtmlEscape(T('p_TEXT_SENDGIFTS_TITLE')) + '</div><div class="gift_to">' + fnHtmlEscape(fnGiftPersonName(id)) +
            '</div><ul class="gift_tiles">' + tiles + '</ul>' + fnCoinLine('sendgifts_coins') +
            '<div class="gift_total"><span>' + fnHtmlEscape(T('P_TEXT_SENDGIFTS_VALUE_0')) + '</span><b id="sendgifts_fee">0</b>' +
            fnHtmlEscape(T('p_TEXT_SENDGIFTS_VALUE_15')) + '</div><div id="sendgifts_err" class="dlg_err"></div>' +
            '<div class="cfm_actions"><button id="sendgifts_cancel" class="plain_btn status">' +
            fnHtmlEscape(T('p_TEXT_HTML_MAIN_VALUE30')) + '</button><button id="sendgifts_ok" class="primary_btn status">' +
            '确定</button></div></div>').show();
        fnBindCoinLine();
        // A click adds one of the gift; a right click takes one away.
        $('#dlg_sendgifts .gift_tile').bind('click', function () { fnSendGiftsCount($(this).attr('gift'), 1); })
            .bind('contextmenu', function (e) { e.preventDefault(); fnSendGiftsCount($(this).attr('gift'), -1); });
        $('#sendgifts_cancel').bind('click', fnDlgClosed);
        $('#sendgifts_ok').bind('click', fnSendGiftsSubmitToServer);
    } catch (e) { fnLogErr(e, 'fnDlgSendGifts'); }
}

// A contact's name (or its number); anybody else's number.
function fnGiftPersonName(id) {
    var nick = fnGetSafeValue(window.external.fnGetContactNickname(id));
    return nick !== '' && nick != id ? nick + ' (' + id + ')' : id;
}

function fnSendGiftsList() {
    var list = [];
    for (var n = 1; n < DICT_GIFTS.length; n++)
        for (var k = 0; k < (g_gifts.send.counts[n] || 0); k++) list.push(n);
    return list;
}

function fnSendGiftsFee() {
    var fee = 0, list = fnSendGiftsList();
    for (var i = 0; i < list.length; i++) fee += GIFT_PRICES[list[i]];
    return fee;
}

function fnSendGiftsCount(gift, step) {
    if (!g_gifts.send || g_gifts.send.waiting) return;
    var n = fnGetSafeValueInt(gift), c = Math.max(0, (g_gifts.send.counts[n] || 0) + step);
    g_gifts.send.counts[n] = c;
    if (JSON.stringify(fnSendGiftsList()).length > GIFTS_TEXT_MAX) {
        g_gifts.send.counts[n] = c - 1;
        $('#sendgifts_err').text(T('p_TEXT_SENDGIFTS_VALUE_19'));
        return;
    }
    $('#dlg_sendgifts .gift_tile[gift="' + n + '"] .gift_count').text(c ? 'x' + c : '');
    $('#dlg_sendgifts .gift_tile[gift="' + n + '"]').toggleClass('gift_tile_sel', c > 0);
    $('#sendgifts_fee').text(String(fnSendGiftsFee()));
    $('#sendgifts_err').text('');
}

function fnSendGiftsSubmitToServer() {
    var s = g_gifts.send;
    if (!s || s.waiting) return;
    var list = fnSendGiftsList(), fee = fnSendGiftsFee();
    if (!list.length) { $('#sendgifts_err').text(T('p_TEXT_SENDGIFTS_VALUE_1')); return; }
    if (fee > g_gifts.coins) { $('#sendgifts_err').text(T('p_TEXT_SENDGIFTS_VALUE_2')); return; }
    var gifts = JSON.stringify(list);
    s.waiting = true;
    var sent = fnServiceCall('sendgifts', 'url_sendgifts', { gifts: gifts, fee_coin: String(fee), contact_id: s.contact_id },
        function (reply) {
            s.waiting = false;
            var r = fnParseIdJSON(fnDecipher(reply), ['user_id', 'contact_id']);
            if (!r || typeof r != 'object') { $('#sendgifts_err').text(TEXT_NETWORK_ERR); return; }
            g_gifts.coins = fnGetSafeValueInt(r.coin_cnt);
            window.external.fnSendGifstOK(JSON.stringify(r.receiver || {}), fnGetSafeValueInt(r.gifts_cnt),
                fnGetSafeValue(r.gifts), fnGetSafeValue(r.contact_id), g_gifts.coins);
            if (g_gifts.send !== s) return;
            s.counts = {};
            $('#dlg_sendgifts .gift_count').text('');
            $('#dlg_sendgifts .gift_tile').removeClass('gift_tile_sel');
            $('#sendgifts_fee').text('0');
            $('#sendgifts_coins').text(String(g_gifts.coins));
            $('#sendgifts_err').addClass('dlg_ok').text(T('p_TEXT_SENDGIFTS_VALUE_3'));
        },
        function (reply) {
            s.waiting = false;
            if (reply === null) return;
            $('#sendgifts_err').removeClass('dlg_ok').text(reply === VALUE_ERR_EXCEED ? T('p_TEXT_SENDGIFTS_VALUE_2') : TEXT_LOGIN_ERR);
        });
    if (!sent) s.waiting = false;
}

// ---- gifts box ----------------------------------------------------------------------
// The received gifts still valid, newest first, each with its index in the
// page's gift list (every gift of every record, in record order).
function fnGiftsBoxItems(server_time, gifts_json) {
    var records = fnParseIdJSON(gifts_json, ['contact_id']), items = [], idx = 0;
    if (!records || !records.length) return items;
    var now = fnGetSafeValueInt(server_time);
    for (var i = 0; i < records.length; i++) {
        var r = records[i] || {}, kinds = fnSafeParseJSON(fnGetSafeValue(r.gifts));
        if (!kinds || !kinds.length) continue;
        var ts = fnGetSafeValueInt(r.ts_received);
        for (var k = 0; k < kinds.length; k++, idx++)
            if (!now || !ts || now - ts < GIFT_VALID_SECONDS)
                items.unshift({ idx: idx, kind: fnGetSafeValueInt(kinds[k]), sender: fnGetSafeValue(r.contact_id), ts: ts });
    }
    return items;
}

function fnDlgGiftsBox(server_time, gifts_json, b_promptnewgift) {
    try {
        fnCheckArguments(3, arguments.length, 'fnDlgGiftsBox');
        var refresh = g_gifts.box_open;
        if (!refresh) fnDlgClosed();
        g_gifts.box_open = true;
        g_gifts.box = { json: fnGetSafeValue(gifts_json), items: fnGiftsBoxItems(server_time, gifts_json) };
        var list = '';
        for (var i = 0; i < g_gifts.box.items.length; i++) {
            var it = g_gifts.box.items[i];
            list += '<li class="gb_item status" gift_idx="' + it.idx + '" contact_id="' + f0(it.sender) + '">' +
                fnGiftTileHtml(it.kind, '<div class="gb_sender" contact_id="' + f0(it.sender) + '">' +
                fnHtmlEscape(fnGiftSenderName(it.sender)) + '</div><div class="gb_time">' +
                fnHtmlEscape(it.ts ? fnMonthDayOf(it.ts) : '') + '</div>') + '</li>';
        }
        var prompt = fnGetSafeValue(b_promptnewgift) == '1' && g_gifts.box.items.length;
        $('#inline_dlg_box').html('<div id="dlg_giftsbox" class="inline_dlg"><div class="inline_dlg_title">' +
            fnHtmlEscape(T('p_TEXT_GIFTSBOX_TITLE')) + '</div><div id="giftsbox_prompt" class="gift_prompt">' +
            (prompt ? fnHtmlEscape(T('p_TEXT_SENDGIFTS_VALUE_22')) : '') + '</div><ul class="gift_tiles gb_list">' + list +
            '</ul><div class="gb_hint">' + fnHtmlEscape(g_gifts.box.items.length ? T('p_TEXT_SENDGIFTS_VALUE_18') : T('p_TEXT_STARAPPLY_VALUE_3')) +
            '</div><div class="cfm_actions"><button id="giftsbox_close" class="primary_btn status">确定</button></div></div>').show();
        if (prompt) $('#dlg_giftsbox .gb_item').first().addClass('gb_item_new');
        $('#dlg_giftsbox .gb_item').bind('click', function () {
            window.external.fnGiftsView(fnGetSafeValueInt($(this).attr('gift_idx')), $(this).attr('contact_id'), g_gifts.box.json);
        });
        $('#giftsbox_close').bind('click', fnDlgClosed);
    } catch (e) { fnLogErr(e, 'fnDlgGiftsBox'); }
}

function fnGiftSenderName(id) {
    var nick = fnGetSafeValue(window.external.fnGetContactNickname(id));
    if (nick !== '' && nick != id) return nick;
    var p = fnParseIdJSON(window.external.fnGetUserProfile(id), ['user_id']);
    return p && fnGetSafeValue(p.reg_nickname) !== '' ? fnGetSafeValue(p.reg_nickname) : id;
}

function fnIsGiftsBoxOpenning() { return g_gifts.box_open; }

function fnGiftsSenderProfileFetched(profile_json) {
    try {
        var p = fnParseIdJSON(profile_json, ['user_id']);
        if (!p || !g_gifts.box_open) return;
        var id = fnGetSafeValue(p.user_id), nick = fnGetSafeValue(p.reg_nickname);
        if (id !== '' && nick !== '') $('#dlg_giftsbox .gb_sender[contact_id="' + f0(id) + '"]').text(nick);
    } catch (e) { fnLogErr(e, 'fnGiftsSenderProfileFetched'); }
}

// ---- star period ----------------------------------------------------------------------
function fnDlgStarApply(coin_cnt, cur_validdate, server_time) {
    try {
        fnCheckArguments(3, arguments.length, 'fnDlgStarApply');
        g_gifts.coins = fnGetSafeValueInt(coin_cnt);
        fnDlgClosed();
        g_gifts.star = { valid: fnGetSafeValueInt(cur_validdate), now: fnGetSafeValueInt(server_time) };
        function row(label, value) {
            return '<div class="star_row"><span class="star_label">' + fnHtmlEscape(T(label)) + '</span>' + value + '</div>';
        }
        $('#inline_dlg_box').html('<div id="dlg_starapply" class="inline_dlg"><div class="inline_dlg_title">' +
            fnHtmlEscape(T('p_TEXT_STARAPPLY_TITLE')) + '</div>' +
            row('p_TEXT_STARAPPLY_VALUE_7', '<span id="star_cur">' + fnHtmlEscape(fnStarValidText(g_gifts.star.valid)) +
                '</span><span id="star_twinkle" class="star star0" blink_idx="0"></span>') +
            row('p_TEXT_STARAPPLY_VALUE_8', '<input id="star_days" type="text" maxlength="4" value="1"> ' +
                fnHtmlEscape(T('p_TEXT_STARAPPLY_VALUE_9'))) +
            row('p_TEXT_STARAPPLY_VALUE_10', '<b id="star_fee"></b>' + fnHtmlEscape(T('p_TEXT_STARAPPLY_VALUE_11'))) +
            row('p_TEXT_STARAPPLY_VALUE_12', '<span id="star_new"></span>') + fnCoinLine('star_coins') +
            '<div id="star_err" class="dlg_err"></div><div class="cfm_actions"><button id="star_cancel" class="plain_btn status">' +
            fnHtmlEscape(T('p_TEXT_HTML_MAIN_VALUE30')) + '</button><button id="star_ok" class="primary_btn status">' +
            fnHtmlEscape(T('p_TEXT_STARAPPLY_VALUE_13')) + '</button></div></div>').show();
        fnBindCoinLine();
        $('#star_days').bind('input keyup', fnStarApplyUpdate);
        $('#star_cancel').bind('click', fnDlgClosed);
        $('#star_ok').bind('click', fnStarApplySubmitToServer);
        fnStarApplyUpdate();
        fnStarTwinkle();
    } catch (e) { fnLogErr(e, 'fnDlgStarApply'); }
}

// While my star period runs, a star twinkles beside its end date.
function fnStarTwinkle() {
    var on = !!g_gifts.star && g_gifts.star.valid > g_gifts.star.now;
    $('#star_twinkle').toggle(on);
    if (on && !g_gifts.blink) g_gifts.blink = setInterval(fnStarsBlink2, STAR_BLINK_MILSECONDS);
    if (!on) fnStarBlinkStop();
}

function fnStarBlinkStop() {
    if (g_gifts.blink) clearInterval(g_gifts.blink);
    g_gifts.blink = null;
}

function fnStarValidText(valid) {
    return g_gifts.star && valid > g_gifts.star.now ? fnDateOf(valid) : T('p_TEXT_STARAPPLY_VALUE_3');
}

function fnStarDays() {
    var s = $.trim(fnGetSafeValue($('#star_days').val()));
    return /^[0-9]{1,4}$/.test(s) ? parseInt(s, 10) : 0;
}

function fnStarApplyUpdate() {
    var st = g_gifts.star;
    if (!st) return;
    var days = fnStarDays();
    $('#star_fee').text(String(days * STAR_DAY_COIN));
    $('#star_new').text(days > 0 ? fnDateOf(Math.max(st.valid, st.now) + days * 86400) : '');
    $('#star_err').removeClass('dlg_ok').text(days > 0 ? '' : T('p_TEXT_STARAPPLY_VALUE_0'));
}

function fnStarApplySubmitToServer() {
    var st = g_gifts.star;
    if (!st || st.waiting) return;
    var days = fnStarDays();
    if (days <= 0) { $('#star_err').text(T('p_TEXT_STARAPPLY_VALUE_0')); return; }
    if (days * STAR_DAY_COIN > g_gifts.coins) { $('#star_err').text(T('p_TEXT_STARAPPLY_VALUE_1')); return; }
    st.waiting = true;
    $('#star_err').text(T('p_TEXT_STARAPPLY_VALUE_17'));
    var sent = fnServiceCall('starapply', 'url_starapply', { day_cnt: String(days) }, function (reply) {
        st.waiting = false;
        var r = fnParseIdJSON(fnDecipher(reply), ['ts_star_valid']);
        if (!r || typeof r != 'object') { $('#star_err').text(TEXT_NETWORK_ERR); return; }
        g_gifts.coins = fnGetSafeValueInt(r.coin_cnt);
        window.external.fnStarApplyOK(g_gifts.coins, fnGetSafeValue(r.ts_star_valid), fnGetSafeValue(r.stars));
        if (g_gifts.star !== st) return;
        st.valid = fnGetSafeValueInt(r.ts_star_valid);
        $('#star_cur').text(fnStarValidText(st.valid));
        fnStarTwinkle();
        $('#star_coins').text(String(g_gifts.coins));
        fnStarApplyUpdate();
        $('#star_err').addClass('dlg_ok').text(T('p_TEXT_STARAPPLY_VALUE_2'));
    }, function (reply) {
        st.waiting = false;
        if (reply === null) return;
        $('#star_err').text(reply === VALUE_ERR_EXCEED ? T('p_TEXT_STARAPPLY_VALUE_1') : TEXT_LOGIN_ERR);
    });
    if (!sent) st.waiting = false;
}

// ---- account ----------------------------------------------------------------------
// After the account page was opened in the browser: the open dialogs wait, and the
// account is asked for a little later, when a top-up may have gone through.
function fnAccountRefresh() {
    try {
        $('#sendgifts_coins, #star_coins').text('...');
        setTimeout(fnAccountRefreshNow, ACCOUNT_REFRESH_DELAY_MILSECONDS);
    } catch (e) { fnLogErr(e, 'fnAccountRefresh'); }
}

function fnAccountRefreshNow() { fnQueryAccountFromServer(); }

// The account as the service has it now; when it cannot say, the dialogs show
// again the count the program last had, not the wait's "...".
function fnQueryAccountFromServer() {
    function known() {
        g_gifts.coins = fnGetSafeValueInt(window.external.fnGetCoinCnt());
        $('#sendgifts_coins, #star_coins').text(String(g_gifts.coins));
    }
    var asked = fnServiceCall('queryaccount', 'url_queryaccount', {}, function (reply) {
        var r = fnParseIdJSON(fnDecipher(reply), ['ts_payedmember_valid']);
        if (!r || typeof r != 'object') { known(); return; }
        g_gifts.coins = fnGetSafeValueInt(r.coin_cnt);
        window.external.fnUpdateAccount(fnGetSafeValue(r.ts_payedmember_valid), g_gifts.coins);
        $('#sendgifts_coins, #star_coins').text(String(g_gifts.coins));
        // A membership bought on the account page shows at once.
        if (fnGetSafeValueInt(window.external.fnGetMemberLevel()) == ML_GUEST) $('#medal_member').hide();
        else $('#medal_member').show();
    }, known);
    if (!asked) known();
}

function fnUpdateNewGiftsFlagToServer(contact_id) {
    var id = fnGetSafeValue(contact_id);
    if (id !== '') fnServiceCall('', 'url_notifynewgifts', { contact_id: id });
}
