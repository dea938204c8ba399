// The space window: the stars sky or the gifts I received, full screen.
var g_space = { labels: [], type: 0, items: [], gift_idx: 0, w: 0, h: 0, profiles: {}, blink: null };
// Each star twinkles through the star pictures, one step this often.
var STAR_BLINK_MILSECONDS = 150;

// Labels: fnInit's arguments 3 to 62 in order (the album path and a waiting text, unused, come first).
function L(n) { return fnGetSafeValue(g_space.labels[n]); }
var LABEL_COPY = 8, LABEL_ID = 9, LABEL_HOMEPAGE = 48, LABEL_ADD = 52, LABEL_IS_CONTACT = 53, LABEL_IS_SELF = 54, LABEL_PREV = 55, LABEL_NEXT = 56, LABEL_EXIT = 57, LABEL_GIFT_BACK = 59;

function fnInit() {
    try {
        fnCheckArguments(62, arguments.length, 'fnInit');
        g_space.album_path = fnGetSafeValue(arguments[0]);
        g_space.labels = [];
        for (var i = 2; i < 62; i++) g_space.labels.push(fnGetSafeValue(arguments[i]));
        $('#close').text(L(LABEL_EXIT));
        $('#pb_id_label').text(L(LABEL_ID));
        $('#pb_id').attr('title', L(LABEL_COPY));
        $('#pb_homepage').text(L(LABEL_HOMEPAGE));
        $('#gift_prev').text(L(LABEL_PREV));
        $('#gift_next').text(L(LABEL_NEXT));
        $('#gift_return').text(L(LABEL_GIFT_BACK));
    } catch (e) { fnLogErr(e, 'fnInit'); }
}

function fnPortraitOf(id) {
    var path = fnGetSafeValue(window.external.fnGetPortraitFile(id));
    return path ? fnLocalFileUrl(path) : IMG_DEFAULT_PORTRAIT;
}

// A profile on hand answers at once; otherwise it comes later through fnUserProfileFetched.
function fnProfileOf(id) {
    if (g_space.profiles[id]) return g_space.profiles[id];
    var p = fnSafeParseJSON(fnGetSafeValue(window.external.fnGetUserProfile(id)));
    if (p && typeof p == 'object') g_space.profiles[id] = p;
    return g_space.profiles[id] || null;
}

// Places spread over the screen, the same for the same list.
function fnStarPlace(i, n) {
    var cols = Math.max(1, Math.ceil(Math.sqrt(n * g_space.w / Math.max(1, g_space.h))));
    var rows = Math.max(1, Math.ceil(n / cols));
    var cw = (g_space.w - 120) / cols, rh = (g_space.h - 160) / rows;
    var jx = ((i * 37) % 11) / 11 - 0.5, jy = ((i * 53) % 7) / 7 - 0.5;
    return { left: Math.round(60 + cw * (i % cols + 0.5 + jx * 0.5) - 42), top: Math.round(80 + rh * (Math.floor(i / cols) + 0.5 + jy * 0.5) - 40) };
}

function fnShowSpace(type, data_json, gift_curitem_idx, dlg_w, dlg_h) {
    try {
        fnCheckArguments(5, arguments.length, 'fnShowSpace');
        g_space.type = fnGetSafeValueInt(type);
        g_space.w = fnGetSafeValueInt(dlg_w) || $(window).width();
        g_space.h = fnGetSafeValueInt(dlg_h) || $(window).height();
        var list = fnSafeParseJSON(fnGetSafeValue(data_json));
        g_space.items = fnIsArray(list) ? list : [];
        $('#profile_box').hide();
        if (g_space.type == 0) { fnShowStars(); return; }
        fnStopStarsBlink();
        $('#sky').empty();
        g_space.gifts = [];
        for (var i = 0; i < g_space.items.length; i++) {
            var g = g_space.items[i] || {}, kinds = fnSafeParseJSON(fnGetSafeValue(g.gifts));
            if (!fnIsArray(kinds)) continue;
            for (var k = 0; k < kinds.length; k++)
                g_space.gifts.push({ kind: kinds[k], sender: fnGetSafeValue(g.contact_id), ts: fnGetSafeValueInt(g.ts_received) });
        }
        g_space.gift_idx = Math.max(0, Math.min(fnGetSafeValueInt(gift_curitem_idx), g_space.gifts.length - 1));
        $('#gifts_view').show();
        fnShowGift();
    } catch (e) { fnLogErr(e, 'fnShowSpace'); }
}

// The stars of the list still to show: my own only while my star period
// runs (the list may be older than its end).
function fnShownStars() {
    var shown = [];
    for (var i = 0; i < g_space.items.length; i++) {
        var s = g_space.items[i] || {}, id = fnGetSafeValue(s.user_id);
        if (id === '' || (window.external.fnIsSelf(id) && !window.external.fnIsSelfStarValid())) continue;
        shown.push(s);
    }
    return shown;
}

function fnShowStars() {
    $('#gifts_view').hide();
    // The list has come: no stars is an empty sky, not a wait.
    var sky = $('#sky').empty(), stars = fnShownStars(), n = stars.length;
    for (var i = 0; i < n; i++) {
        var s = stars[i], id = fnGetSafeValue(s.user_id), self = !!window.external.fnIsSelf(id), at = fnStarPlace(i, n);
        var el = $('<div class="sky_user"><img class="sky_portrait"/><img class="star"/><div class="star_nick"></div></div>')
            .attr('user_id', id).toggleClass('sky_self', self).css({ left: at.left + 'px', top: at.top + 'px' });
        el.find('.sky_portrait').attr('src', fnPortraitOf(id)).bind('error', fnImgErrorContact);
        // The stars twinkle out of step with each other.
        var step = (i * 4) % BLINK_CLASS_CNT;
        el.find('.star').attr('blink_idx', step).attr('src', fnResUrl('png', STAR_IMG_BASE + step));
        // My own name as it is now, not as the list had it.
        el.find('.star_nick').text((self ? fnGetSafeValue(window.external.fnGetSelfNickname()) : '') ||
            fnGetSafeValue(s.reg_nickname) || id);
        sky.append(el);
        if (!self) fnProfileOf(id);
    }
    fnStopStarsBlink();
    if (n) g_space.blink = setInterval(fnStarsBlink, STAR_BLINK_MILSECONDS);
}

function fnStopStarsBlink() {
    if (g_space.blink) clearInterval(g_space.blink);
    g_space.blink = null;
}

function fnShowGift() {
    var n = g_space.gifts.length;
    if (!n) { $('#gift_name').text(''); $('#gift_pos').text('0/0'); return; }
    var g = g_space.gifts[g_space.gift_idx];
    $('#gift_name').text(fnTranslateGiftName(g.kind));
    $('#gift_sender').text(fnSenderName(g.sender));
    $('#gift_sender_portrait').attr('src', fnPortraitOf(g.sender));
    $('#gift_time').text(g.ts ? fnTimestampToText(g.ts) : '');
    $('#gift_pos').text((g_space.gift_idx + 1) + '/' + n);
    $('#gift_return').css('visibility', window.external.fnIsSelf(g.sender) ? 'hidden' : 'visible');
    $('#gift_prev').css('visibility', g_space.gift_idx > 0 ? 'visible' : 'hidden');
    $('#gift_next').css('visibility', g_space.gift_idx < n - 1 ? 'visible' : 'hidden');
}

// A contact by the name the contact list shows; anybody else by the
// profile's nickname once it has come, the number until then.
function fnSenderName(id) {
    var nick = fnGetSafeValue(window.external.fnGetContactNickname(id));
    if (nick !== '' && nick != id) return nick;
    var p = fnProfileOf(id);
    return (p && fnGetSafeValue(p.reg_nickname)) || id;
}

function fnTimestampToText(ts) {
    var d = new Date(ts * 1000);
    function two(v) { return (v < 10 ? '0' : '') + v; }
    return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()) + ' ' + two(d.getHours()) + ':' + two(d.getMinutes());
}

function fnUpdatePortrait(contact_id) {
    try {
        var id = fnGetSafeValue(contact_id), src = fnPortraitOf(id);
        $('.sky_user[user_id="' + id + '"] .sky_portrait').attr('src', src);
        if ($('#profile_box').attr('user_id') == id) $('#pb_portrait').attr('src', src);
        if (g_space.type != 0 && g_space.gifts.length && g_space.gifts[g_space.gift_idx].sender == id) $('#gift_sender_portrait').attr('src', src);
    } catch (e) { fnLogErr(e, 'fnUpdatePortrait'); }
}

function fnUserProfileFetched(profile_json) {
    try {
        var p = fnSafeParseJSON(fnGetSafeValue(profile_json));
        if (!p || typeof p != 'object') return;
        var id = fnGetSafeValue(p.user_id);
        g_space.profiles[id] = p;
        var nick = fnGetSafeValue(p.reg_nickname);
        if (nick && !window.external.fnIsSelf(id)) $('.sky_user[user_id="' + id + '"] .star_nick').text(nick);
        fnUpdatePortrait(id);
        if ($('#profile_box').attr('user_id') == id) fnShowProfileBox(id);
        if (g_space.type != 0) fnShowGift();
    } catch (e) { fnLogErr(e, 'fnUserProfileFetched'); }
}

function fnShowProfileBox(id, star) {
    var self = window.external.fnIsSelf(id), p = (self ? null : fnProfileOf(id)) || {}, box = $('#profile_box').attr('user_id', id);
    $('#pb_portrait').attr('src', fnPortraitOf(id));
    $('#pb_nickname').text((self ? fnGetSafeValue(window.external.fnGetSelfNickname()) : fnGetSafeValue(p.reg_nickname)) || id);
    $('#pb_id').text(id);
    var contact = !self && window.external.fnIsContact(id);
    $('#pb_note').text(self ? L(LABEL_IS_SELF) : contact ? L(LABEL_IS_CONTACT) : '');
    // Adding needs the user's profile (privacy and addresses): the button waits for it.
    $('#pb_add').text(L(LABEL_ADD)).toggle(!self && !contact && !!fnGetSafeValue(p.user_id));
    $('#pb_chat').text(TEXT_CHAT).toggle(!self);
    if (star) {
        var o = $(star).position();
        box.css({ left: Math.min(o.left + 90, g_space.w - 220) + 'px', top: Math.max(10, o.top - 20) + 'px' });
    }
    box.show();
}

// The contact menu's own word for a chat.
var TEXT_CHAT = '交谈';

// The main window opens the chat, and this window goes so as not to cover it.
function fnChatWith(id) {
    if (id && !window.external.fnIsSelf(id)) window.external.fnPrepareToChat(String(id));
}

$(function () {
    try {
        $('#sky').delegate('.sky_user', 'click', function (e) { fnShowProfileBox($(this).attr('user_id'), this); e.stopPropagation(); });
        $('#sky').bind('click', function () { $('#profile_box').hide(); });
        // A star is talked to as a desktop entry is: by a double click.
        $('#sky').delegate('.sky_user', 'dblclick', function () { fnChatWith($(this).attr('user_id')); });
        $('#pb_chat').bind('click', function () { fnChatWith($('#profile_box').attr('user_id')); });
        $('#pb_id').bind('click', function () { window.external.fnRemoteTextCopy($('#profile_box').attr('user_id')); });
        $('#pb_homepage').bind('click', function () { window.external.fnVisitContactHomepage($('#profile_box').attr('user_id')); });
        $('#pb_add').bind('click', function () {
            var p = g_space.profiles[$('#profile_box').attr('user_id')];
            if (p) window.external.fnSpaceAddContact(JSON.stringify(p));
        });
        $('#gift_prev').bind('click', function () { if (g_space.gift_idx > 0) { g_space.gift_idx--; fnShowGift(); } });
        // A gift in return: the main page opens its send-gifts dialog, and this window goes.
        $('#gift_return').bind('click', function () {
            if (g_space.gifts.length) window.external.fnSendGifts(String(g_space.gifts[g_space.gift_idx].sender));
        });
        $('#gift_next').bind('click', function () { if (g_space.gift_idx < g_space.gifts.length - 1) { g_space.gift_idx++; fnShowGift(); } });
        fnStatusAndDrag();
        fnCancelDefault();
    } catch (e) { fnLogErr(e, 'ready'); }
});
