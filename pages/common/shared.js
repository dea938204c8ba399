// Helpers every page loads right after jQuery.
var VALUE_YEARMIN = 1940;
var VALUE_YEARMAX = -10;
var VALUE_RANDOM9_LEN = 9;
var VALID_URL_SUFFIXS = ['.com', '.net', '.edu', '.gov'];
var VALUE_ACTION_VIRTUAL_CLS_PREFIX = 'virtual_';
var KEY_CODE_PAGEUP = 33, KEY_CODE_PAGEDOWN = 34, KEY_CODE_END = 35, KEY_CODE_HOME = 36;
var KEY_CODE_ESC = 27, KEY_CODE_ENTER = 13, KEY_CODE_BACKSPACE = 8, KEY_CODE_DEL = 46;
var KEY_CODE_ARROWLEFT = 37, KEY_CODE_ARROWUP = 38, KEY_CODE_ARROWRIGHT = 39, KEY_CODE_ARROWDOWN = 40;
var MT_STAR = 0, MT_DIAMOND = 1, MT_CROWN = 2;
var ML_GUEST = 0, ML_VIP = 1;
var BLINK_CLASS_CNT = 11;
var STAR_IMG_BASE = 1530;
var RES_URL_BASE = 'palvo://app/';
var IMG_DEFAULT_PORTRAIT = RES_URL_BASE + 'png/1437';
var IMG_CROWD_PORTRAIT_BASE = 655;

function fnResUrl(kind, id) { return RES_URL_BASE + kind + '/' + id; }

// ---- values and texts ------------------------------------------------------
function fnGetSafeValue(val) {
    if (val === undefined || val === null) return '';
    var s = String(val);
    return s.toLowerCase() == 'null' ? '' : s;
}

function fnGetSafeValueInt(val) {
    if (val === undefined || val === null) return 0;
    if (typeof val != 'number') val = String(val).replace(/['"]/g, '');
    var n = Number(val);
    if (isNaN(n) || !isFinite(n)) return 0;
    return n < 0 ? Math.ceil(n) : Math.floor(n);
}

function fnSafeParseJSON(value) {
    try { return JSON.parse(value); } catch (e) { return null; }
}

function fnIsEmptyValue(val) { return val === undefined || val === null; }
function fnIsArray(obj) { return Object.prototype.toString.call(obj) == '[object Array]'; }
function fnIsEmptyStr(str) { return /^\s*$/.test(fnGetSafeValue(str)); }
function fnFormatStr(str) { return fnGetSafeValue(str).replace(/\s+/g, ' '); }
function fnTrimStrBlanks(str) { return fnGetSafeValue(str).replace(/ /g, ''); }
function fnTrimHtmlTag(text) {
    return fnGetSafeValue(text).replace(/<+/g, '[').replace(/>+/g, ']').replace(/\s+/g, ' ');
}

function fnEncodeAttrValue(val) { return fnGetSafeValue(val).replace(/"/g, '&quot;').replace(/'/g, '&apos;'); }
function fnDecodeAttrValue(val) { return fnGetSafeValue(val).replace(/&quot;/g, '"').replace(/&apos;/g, "'"); }
var f0 = fnEncodeAttrValue;
var f1 = fnDecodeAttrValue;

// Text for element content (the pages build their lists as HTML text).
function fnHtmlEscape(val) {
    return fnGetSafeValue(val).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
        .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

function fnGetRandom9() {
    // Always nine digits: an inline image's name depends on it.
    for (;;) {
        var r = Math.random();
        if (r <= 0) continue;
        while (r < 0.1) r *= 10;
        var n = Math.ceil(r * 1000000000);
        if (n >= 100000000 && n <= 999999999) return n;
    }
}

function formatFloat(src, pos) {
    return Math.round(src * Math.pow(10, pos)) / Math.pow(10, pos);
}

function fnGetReadableSize(size) {
    size = Number(size) || 0;
    if (size > 1073741824) return formatFloat(size / 1073741824, 2) + 'GB';
    if (size > 1048576) return formatFloat(size / 1048576, 2) + 'MB';
    return formatFloat(size / 1024, 2) + 'KB';
}

function fnCheckArguments(require_cnt, actual_cnt, func) {
    if (require_cnt != actual_cnt) alert(func + ' arguments cnt diff ' + (require_cnt - actual_cnt));
}

// ---- sanitising --------------------------------------------------------------
function fnSanitizeNickname(value) {
    return fnGetSafeValue(value).replace(/[`~!@#$%^&*()\-_=+\\|\[\]{};:'",.\/<>? ]/g, '');
}
function fnSanitizeStatusInfo(value) { return fnSanitizeNickname(value); }

// ---- profile translators -------------------------------------------------------
function fnPickText(list, val) {
    var n = fnGetSafeValueInt(val);
    return n >= 1 && n < list.length ? list[n] : '';
}
var DICT_EDUCATION = ['', '高中', '中专', '大专', '本科', '硕士', '博士'];
var DICT_SALARY = ['', '< 1000  元/月', '1000 - 2000 元/月', '2000 - 3000 元/月', '3000 - 4000 元/月',
    '4000 - 5000 元/月', '5000 - 6000 元/月', '6000 - 7000 元/月', '7000 - 8000 元/月', '8000 - 9000 元/月',
    '9000 - 10000 元/月', '10000 - 15000 元/月', '15000 - 20000 元/月', '20000 - 25000 元/月',
    '25000 - 30000 元/月', '30000 - 40000 元/月', '40000 - 50000 元/月', '> 50000 元/月'];
var DICT_AREA = ['', '北京', '上海', '天津', '重庆', '安徽', '福建', '甘肃', '广东', '广西', '贵州', '海南', '河北',
    '河南', '黑龙江', '湖北', '湖南', '吉林', '江苏', '江西', '辽宁', '内蒙古', '宁夏', '青海', '山东', '山西', '陕西',
    '四川', '西藏', '新疆', '云南', '浙江', '澳门', '香港', '台湾', '国外'];
var DICT_NATION = ['', '汉', '壮', '满', '回', '苗', '维吾尔', '土家', '彝', '蒙古', '藏', '布依', '侗', '瑶', '朝鲜', '其它'];
var DICT_SHENGXIAO = ['', '鼠', '牛', '虎', '兔', '龙', '蛇', '马', '羊', '猴', '鸡', '狗', '猪'];
var DICT_CONSTELLATION = ['', '白羊', '金牛', '双子', '巨蟹', '狮子', '处女', '天秤', '天蝎', '射手', '摩羯', '水瓶', '双鱼'];
var DICT_BLOODTYPE = ['', 'A', 'B', 'AB', 'O', '不确定'];
var DICT_BELIEF = ['', '不信教', '佛教', '道教', '伊斯兰教', '基督教', '天主教', '其它'];
var DICT_FORM = ['', '苗条', '丰满', '匀称', '健壮', '高大'];
var DICT_HOUSE = ['', '和家人同住', '已购', '租房', '婚后购房', '单位宿舍'];
var DICT_CAR = ['', '已购', '未购'];
var DICT_BROTHERS = ['', '独生子女', '2', '3', '其它'];
var DICT_CAREER = ['', '销售', '客服', '计算机/互联网', '通信/电子', '生产/制造', '物流/仓储', '商贸/采购', '人事/行政',
    '高级管理', '广告/市场', '传媒/艺术', '生物/制药', '医疗/护理', '金融/银行/保险', '建筑/房地产', '咨询/顾问', '法律',
    '财会/审计', '教育/科研', '服务业', '交通运输', '政府机构', '军人/警察', '农林牧渔', '自由职业', '在校学生', '待业', '其它'];
var DICT_UNIT = ['', '政府机关', '事业单位', '外资企业', '合资企业', '国营企业', '私营企业', '自有公司', '其它'];
var DICT_LANGUAGE = ['', '普通话', '粤语', '其它汉语方言', '少数民族语言', '英语', '其它外国语言'];
var DICT_SD = ['', '否', '是', '略沾一点'];
var DICT_CHILD = ['', '无', '有, 住在一起', '有, 偶住一起', '有, 不在身边'];
var DICT_GIFTS = ['', '微笑', '鲜花', '皇冠', '心', '双心', 'LOVE', '喜欢你', '钻戒', '汽车', '房子', '游艇', '飞机'];

function fnTranslateGender(gender) { return fnPickText(['', '女', '男'], gender); }
function fnTranslateMarried(married) { return fnPickText(['', '否', '是'], married); }
function fnTranslateAge(birth_year) {
    var y = fnGetSafeValueInt(birth_year);
    var cur = fnGetSafeValueInt(window.external.fnGetCurrentYear());
    if (y >= VALUE_YEARMIN && y <= cur - VALUE_YEARMAX) return (cur - y) + '岁';
    return '';
}
function fnTranslateCity(area, city) { return fnGetSafeValue(window.external.fnTranslateCity(area, city)); }
function fnTranslateCityCountryLabel(area) { return fnGetSafeValueInt(area) == 35 ? '国家:' : '城市:'; }
function fnTranslateHeight(height) { var n = fnGetSafeValueInt(height); return n ? n + ' cm' : ''; }
function fnTranslateWeight(weight) { var n = fnGetSafeValueInt(weight); return n ? n + ' kg' : ''; }
function fnTranslateSelfIntro(self_intro) { return fnIsEmptyStr(self_intro) ? '' : fnGetSafeValue(self_intro); }
function fnTranslateSchool(school) { return fnIsEmptyStr(school) ? '' : fnGetSafeValue(school); }
function fnTranslateEducation(v) { return fnPickText(DICT_EDUCATION, v); }
function fnTranslateSalary(v) { return fnPickText(DICT_SALARY, v); }
function fnTranslateArea(v) { return fnPickText(DICT_AREA, v); }
function fnTranslateNation(v) { return fnPickText(DICT_NATION, v); }
function fnTranslateShengxiao(v) { return fnPickText(DICT_SHENGXIAO, v); }
function fnTranslateConstellation(v) { return fnPickText(DICT_CONSTELLATION, v); }
function fnTranslateBloodType(v) { return fnPickText(DICT_BLOODTYPE, v); }
function fnTranslateBelief(v) { return fnPickText(DICT_BELIEF, v); }
function fnTranslateForm(v) { return fnPickText(DICT_FORM, v); }
function fnTranslateHouse(v) { return fnPickText(DICT_HOUSE, v); }
function fnTranslateCar(v) { return fnPickText(DICT_CAR, v); }
function fnTranslateBrothers(v) { return fnPickText(DICT_BROTHERS, v); }
function fnTranslateCareer(v) { return fnPickText(DICT_CAREER, v); }
function fnTranslateUnit(v) { return fnPickText(DICT_UNIT, v); }
function fnTranslateLanguage(v) { return fnPickText(DICT_LANGUAGE, v); }
function fnTranslateSD(v) { return fnPickText(DICT_SD, v); }
function fnTranslateChild(v) { return fnPickText(DICT_CHILD, v); }
function fnTranslateGiftName(type) { return fnPickText(DICT_GIFTS, type); }

// choices: [text, alone] where alone means ";" without "&nbsp;".
function fnTranslateChoices(value, choices) {
    var s = fnGetSafeValue(value), out = '', i;
    if (s.length != choices.length) return '';
    for (i = 0; i < choices.length; i++) {
        if (s.charAt(i) == '1') out += choices[i][0] + (choices[i][1] ? ';' : ';&nbsp;');
    }
    return out;
}
function fnChoiceList(texts, alone) {
    var out = [], i;
    for (i = 0; i < texts.length; i++) out.push([texts[i], alone.indexOf(i) >= 0]);
    return out;
}
function fnTranslateLikedFoods(v) {
    return fnTranslateChoices(v, fnChoiceList(['川菜', '湘菜', '粤菜', '江浙菜', '北方菜', '家常菜', '火锅', '素食', '甜食',
        '面食', '零食', '其它'], []));
}
function fnTranslateLikedPlaces(v) {
    return fnTranslateChoices(v, fnChoiceList(['都市', '乡村', '森林', '公园', '海滨', '游乐场', '购物中心', '图书馆', '展览馆',
        '我家', '其它'], []));
}
function fnTranslateActivites(v) {
    return fnTranslateChoices(v, fnChoiceList(['电脑网络', '电子游戏', '电视电影', '听音乐', '弹琴', '唱歌', '摄影', '棋牌',
        '阅读', '写作', '书法', '旅游', '收藏', '烹饪', '健身', '逛街购物', '养宠物', '聊天', '其它'], [18]));
}
function fnTranslateSports(v) {
    return fnTranslateChoices(v, fnChoiceList(['足球', '篮球', '排球', '乒乓球', '网球', '羽毛球', '保龄球', '高尔夫', '跑步',
        '爬山', '游泳', '钓鱼', '滑冰滑雪', '其它'], [12, 13]));
}
function fnTranslateMusics(v) {
    return fnTranslateChoices(v, fnChoiceList(['中文流行', '英文流行', '轻音乐', '交响乐', '摇滚', '爵士', '歌剧', '舞曲', '民乐',
        '戏曲', '其它'], [10]));
}
function fnTranslatePrograms(v) {
    return fnTranslateChoices(v, fnChoiceList(['故事', '文艺', '科幻', '动作', '侦探', '卡通', '纪录', '恐怖', '音乐', '肥皂剧',
        '戏剧', '其它'], [11]));
}

// ---- portraits and images --------------------------------------------------------
function fnTranslateCrowdPortrait(portrait_file) {
    var s = fnGetSafeValue(portrait_file);
    if (s.length <= 2) {
        var n = fnGetSafeValueInt(s);
        return fnResUrl('jpeg', IMG_CROWD_PORTRAIT_BASE + (n >= 1 && n <= 5 ? n : 0));
    }
    return s;
}
function fnTranslateCrowdPortrait2(crowd_id, portrait_file) {
    var s = fnGetSafeValue(portrait_file);
    if (s.length <= 2) return fnTranslateCrowdPortrait(s);
    return fnGetSafeValue(window.external.fnGetPortraitFile(fnGetSafeValue(crowd_id)));
}
// A local file path as an image source.
function fnLocalFileUrl(path) {
    var s = fnGetSafeValue(path);
    if (s === '' || /^[a-z]+:/i.test(s)) return s;
    return 'file://' + encodeURI(s).replace(/#/g, '%23').replace(/\?/g, '%3F');
}
function fnImgError() { $(this).hide(); }
function fnImgLoad() { $(this).show(); }
function fnImgErrorLoginPortrait() { if (this.src != IMG_DEFAULT_PORTRAIT) this.src = IMG_DEFAULT_PORTRAIT; }
function fnImgErrorContact() { if (this.src != IMG_DEFAULT_PORTRAIT) this.src = IMG_DEFAULT_PORTRAIT; }
function fnImgErrorChat() { if (this.src != IMG_DEFAULT_PORTRAIT) this.src = IMG_DEFAULT_PORTRAIT; }
function fnImgErrorCrowd() {
    var u = fnResUrl('jpeg', IMG_CROWD_PORTRAIT_BASE);
    if (this.src != u) this.src = u;
}

function fnIsInlineImg(str) {
    var s = fnGetSafeValue(str).replace(/ /g, '');
    var dot = s.indexOf('.');
    return dot == VALUE_RANDOM9_LEN && /^\d{9}$/.test(s.substring(0, dot));
}

function fnParseImgSuffix(suffix) {
    var rest = fnGetSafeValue(suffix).substring(4), x = rest.indexOf('x');
    if (x <= 0) return { width: 0, height: 0 };
    return { width: fnGetSafeValueInt(parseInt(rest.substring(0, x), 10)),
             height: fnGetSafeValueInt(parseInt(rest.substring(x + 1), 10)) };
}

function fnMobTranslateEmotions(msg_text) {
    var s = fnGetSafeValue(msg_text);
    for (var i = 0; i <= 5; i++) s = s.replace('%' + i + ';', '<img class="e_base' + i + '"/>');
    return s;
}

// ---- links ---------------------------------------------------------------------
function fnRegnizeURL(html_content) {
    var text = fnGetSafeValue(html_content);
    var words = text.match(/([\w-]+\.)+[\w-]+(\/[\w- .\/?%&=:]*)?/g) || [];
    for (var i = 0; i < words.length; i++) {
        if (fnIsInlineImg(words[i])) continue;
        for (var j = 0; j < VALID_URL_SUFFIXS.length; j++) {
            var r = fnInternalRegnizeURL(text, words[i], VALID_URL_SUFFIXS[j]);
            if (r != text) { text = r; break; }
        }
    }
    return text;
}

function fnInternalRegnizeURL(html_content, target_str, ext) {
    var text = fnGetSafeValue(html_content), word = fnGetSafeValue(target_str), uncut = word;
    var at = word.toLowerCase().indexOf(ext.toLowerCase());
    if (at <= 0) return text;
    var after = word.substring(at + ext.length).replace(/ /g, '');
    if (after.length && after.charAt(0) != '/' && after.charAt(0) != '.') word = word.substring(0, at + ext.length);
    var www = word.toLowerCase().indexOf('www.');
    if (www > 0 && /[A-Za-z]/.test(word.charAt(www - 1))) word = word.substring(www);
    var pos = text.toLowerCase().indexOf(uncut.toLowerCase());
    if (pos > 0) {
        if (text.substring(0, pos).slice(-7) == 'http://') word = 'http://' + word;
        else if (text.substring(0, pos).slice(-8) == 'https://') word = 'https://' + word;
    }
    var title = typeof TEXT_CHATDLG_VALUE63 != 'undefined' ? TEXT_CHATDLG_VALUE63 : '';
    return text.replace(word, '<a class="inline_url status" href="" title="' + title + '">' + word + '</a>');
}

// ---- input, mouse and layout ---------------------------------------------------------
function fnGetCaretPos(ctrl) {
    try {
        var el = ctrl && ctrl.jquery ? ctrl[0] : ctrl;
        return el && typeof el.selectionStart == 'number' ? el.selectionStart : 0;
    } catch (e) { return 0; }
}
function fnSetCaretPos(ctrl, pos) {
    var el = document.getElementById(ctrl);
    if (el && el.setSelectionRange) { el.focus(); el.setSelectionRange(pos, pos); }
}
if (typeof jQuery != 'undefined') {
    jQuery.fn.extend({
        selection: function () {
            try {
                var el = this[0];
                if (!el || typeof el.selectionStart != 'number') return { start: 0, end: 0, text: '' };
                return { start: el.selectionStart, end: el.selectionEnd,
                         text: String(el.value).substring(el.selectionStart, el.selectionEnd) };
            } catch (e) { fnLogErr(e, 'selection'); }
        }
    });
}
function fnIsEditKey(keycode) {
    return [KEY_CODE_BACKSPACE, KEY_CODE_DEL, KEY_CODE_ARROWLEFT, KEY_CODE_ARROWUP, KEY_CODE_ARROWRIGHT,
            KEY_CODE_ARROWDOWN, KEY_CODE_PAGEUP, KEY_CODE_PAGEDOWN, KEY_CODE_END, KEY_CODE_HOME].indexOf(keycode) >= 0;
}
function fnOnMouseDown(e) { if (e.which == 1) $(this).addClass('toolbardown'); }
function fnOnMouseUp() { $(this).removeClass('toolbardown'); }
function fnOnMouseOut() { $(this).removeClass('toolbardown'); }
function fnStatus() {
    $('.status').unbind('mousedown', fnOnMouseDown).bind('mousedown', fnOnMouseDown)
        .unbind('mouseup', fnOnMouseUp).bind('mouseup', fnOnMouseUp)
        .unbind('mouseout', fnOnMouseOut).bind('mouseout', fnOnMouseOut);
}
function fnCancelDefaultClick(e) { if (e && e.preventDefault) e.preventDefault(); return false; }
function fnPreventDrag() { $(document).bind('dragstart', function (e) {
    if ($(e.target).is('a, img')) return fnCancelDefaultClick(e);
}); }
function fnStatusAndDrag() { fnStatus(); fnPreventDrag(); }
function fnCancelDefault() {
    $(document).delegate('a', 'click', fnCancelDefaultClick);
    $(document).delegate('a, input[type=checkbox]', 'focus', function () { this.blur(); });
}
function fnHide(obj) {
    var o = $(obj), w = o.width();
    if (!w) return;
    o.attr('_old_width', w).width(0);
}
function fnShow(obj) {
    var o = $(obj), w = o.attr('_old_width');
    if (w === undefined) return;
    o.width(Number(w)).removeAttr('_old_width');
}
// The longest a slide moves (the pages' transitions are shorter).
var SLIDE_MOVE_MS = 400;
function fnApplySlide(cls, slide_id, pre_page, next_page, scr_width, page, padding_left) {
    var items = $('.' + cls), count = items.length;
    padding_left = padding_left || 0;
    var wrap = $('#' + slide_id);
    if (!wrap.length) {
        items.wrapAll('<div id="' + slide_id + '"></div>');
        wrap = $('#' + slide_id);
    }
    items.css({ 'float': 'left', width: scr_width + 'px' });
    wrap.css({ width: (scr_width * count + padding_left) + 'px' });
    var left = (-scr_width * page) + 'px';
    var placed = wrap.data('slide_placed');
    wrap.data('slide_placed', true);
    if (!placed) {
        // The first page is put in place at once: nothing slides in.
        var transition = wrap[0].style.transition;
        wrap[0].style.transition = 'none';
        wrap.css('margin-left', left);
        void wrap[0].offsetWidth;
        wrap[0].style.transition = transition;
    } else {
        // A move carries the mark until its transition ends (or its time is
        // up, where none runs).
        var done = function () {
            clearTimeout(wrap.data('slide_timer'));
            wrap.off('transitionend.slide').removeClass('is_sliding');
        };
        if (wrap.css('margin-left') !== left) {
            wrap.addClass('is_sliding').off('transitionend.slide').on('transitionend.slide', done);
            clearTimeout(wrap.data('slide_timer'));
            wrap.data('slide_timer', setTimeout(done, SLIDE_MOVE_MS));
        }
        wrap.css('margin-left', left);
    }
    if (page <= 0) $('#' + pre_page).hide(); else $('#' + pre_page).show();
    if (page >= count - 1) $('#' + next_page).hide(); else $('#' + next_page).show();
}
function fnMarkActionInProgressing(action) { $('body').addClass(VALUE_ACTION_VIRTUAL_CLS_PREFIX + action); }
function fnIsActionInProgressing(action) { return $('body').hasClass(VALUE_ACTION_VIRTUAL_CLS_PREFIX + action); }
function fnClearActionInProgressing(action) { $('body').removeClass(VALUE_ACTION_VIRTUAL_CLS_PREFIX + action); }

// ---- medals and animations ---------------------------------------------------------
function fnShowMedals(level, medal_type, tip, member_level) {
    var t = fnGetSafeValueInt(medal_type);
    var prefix = t == MT_DIAMOND ? 'medal_diamond_' : (t == MT_CROWN ? 'medal_crown_' : 'medal_star_');
    $('#medals_box').attr('class', prefix + fnGetSafeValueInt(level)).attr('title', fnGetSafeValue(tip));
    if (fnGetSafeValueInt(member_level) == ML_GUEST) $('#medal_member').hide(); else $('#medal_member').show();
}
function fnStarsBlink() {
    $('.star').each(function () {
        var i = (fnGetSafeValueInt($(this).attr('blink_idx')) + 1) % BLINK_CLASS_CNT;
        $(this).attr('blink_idx', i).attr('src', fnResUrl('png', STAR_IMG_BASE + i));
    });
}
function fnStarsBlink2() {
    $('.star').each(function () {
        var i = fnGetSafeValueInt($(this).attr('blink_idx'));
        var n = (i + 1) % BLINK_CLASS_CNT;
        $(this).removeClass('star' + i).addClass('star' + n).attr('blink_idx', n);
    });
}
function fnMeteorRestart(id, timerName, fn, base, span, fast, wbase, wspan, left, topStep, topMin) {
    var r = fnGetRandom9(), interval = base + r % span;
    if (fnGetRandom9() % 10 == 1) interval = fast;
    var top = fnGetRandom9() % 60;
    var step = topStep();
    while (top < topMin) top += step;
    $(id).css({ width: (wbase + fnGetRandom9() % wspan) + 'px', left: left + 'px', top: top + '%' });
    clearInterval(window[timerName]);
    window[timerName] = setInterval(fn, interval);
}
function fnMeteorMove(id, dx) {
    var m = $(id), left = parseInt(m.css('left'), 10) || 0;
    m.css('left', (left + dx) + 'px');
    return left + dx;
}
function fnMeteorL2R() {
    var left = fnMeteorMove('#meteor_l2r', 1);
    if (left > fnGetSafeValueInt($('body').attr('meteor_space_width'))) {
        fnMeteorRestart('#meteor_l2r', 'g_timerMeteorL2R', fnMeteorL2R, 20, 40, 1, 50, 50,
                        -100 * (1 + fnGetRandom9() % 3), function () { return 1 + fnGetRandom9() % 10; }, 30);
    }
}
function fnMeteorR2L() {
    if (fnMeteorMove('#meteor_r2l', -1) < -120) {
        fnMeteorRestart('#meteor_r2l', 'g_timerMeteorR2L', fnMeteorR2L, 40, 60, 10, 80, 40,
                        fnGetSafeValueInt($('body').attr('meteor_space_width')) + 120 * (1 + fnGetRandom9() % 3),
                        function () { return 2 + fnGetRandom9() % 9; }, 35);
    }
}
function fnMeteorR2LSmall() {
    if (fnMeteorMove('#meteor_r2l_small', -1) < -60) {
        fnMeteorRestart('#meteor_r2l_small', 'g_timerMeteorR2LSmall', fnMeteorR2LSmall, 60, 80, 20, 40, 20,
                        fnGetSafeValueInt($('body').attr('meteor_space_width')) + 60 * (1 + fnGetRandom9() % 5),
                        function () { return 3 + fnGetRandom9() % 8; }, 40);
    }
}

// ---- errors ----------------------------------------------------------------------
// Calls none of the helpers: their errors come here, and one failing while
// reporting would report itself again.
function fnLogErr(err, location) {
    try {
        var msg = err && err.message !== undefined ? err.message : err;
        var texts = [msg, location];
        for (var i = 0; i < texts.length; i++) {
            var s = texts[i] === undefined || texts[i] === null ? '' : String(texts[i]);
            texts[i] = s.toLowerCase() == 'null' ? '' : s;
        }
        window.external.fnLogJSErr(texts[0], texts[1]);
    } catch (e) { /* nothing left to report to */ }
}

window.onerror = function (message, url, line) {
    try {
        var u = fnGetSafeValue(url), i = u.indexOf('.exe');
        if (i >= 0) {
            u = u.substring(i + 4);
            var j = u.indexOf('/');
            if (j >= 0) u = '#' + u.substring(j + 1);
        }
        fnLogErr(message, u + ':' + line);
    } catch (e) { /* nothing left to report to */ }
    return true;
};

// Each helper catches its own errors, reported under its own name, and then
// gives nothing: a bad value from the web service or the program costs one
// answer, not the rest of the page's handler. Wrapped by name, so the pages
// and the program's calls reach the wrapped helper; the list holds every
// function of this file except fnLogErr.
(function (names) {
    function catchOwnErrors(name) {
        var fn = window[name];
        window[name] = function () {
            try { return fn.apply(this, arguments); } catch (e) { fnLogErr(e, name); }
        };
    }
    for (var i = 0; i < names.length; i++) catchOwnErrors(names[i]);
})([
    'fnResUrl', 'fnGetSafeValue', 'fnGetSafeValueInt', 'fnSafeParseJSON', 'fnIsEmptyValue', 'fnIsArray',
    'fnIsEmptyStr', 'fnFormatStr', 'fnTrimStrBlanks', 'fnTrimHtmlTag', 'fnEncodeAttrValue', 'fnDecodeAttrValue',
    'fnHtmlEscape', 'fnGetRandom9', 'formatFloat', 'fnGetReadableSize', 'fnCheckArguments', 'fnSanitizeNickname',
    'fnSanitizeStatusInfo', 'fnPickText', 'fnTranslateGender', 'fnTranslateMarried', 'fnTranslateAge',
    'fnTranslateCity', 'fnTranslateCityCountryLabel', 'fnTranslateHeight', 'fnTranslateWeight',
    'fnTranslateSelfIntro', 'fnTranslateSchool', 'fnTranslateEducation', 'fnTranslateSalary', 'fnTranslateArea',
    'fnTranslateNation', 'fnTranslateShengxiao', 'fnTranslateConstellation', 'fnTranslateBloodType',
    'fnTranslateBelief', 'fnTranslateForm', 'fnTranslateHouse', 'fnTranslateCar', 'fnTranslateBrothers',
    'fnTranslateCareer', 'fnTranslateUnit', 'fnTranslateLanguage', 'fnTranslateSD', 'fnTranslateChild',
    'fnTranslateGiftName', 'fnTranslateChoices', 'fnChoiceList', 'fnTranslateLikedFoods', 'fnTranslateLikedPlaces',
    'fnTranslateActivites', 'fnTranslateSports', 'fnTranslateMusics', 'fnTranslatePrograms',
    'fnTranslateCrowdPortrait', 'fnTranslateCrowdPortrait2', 'fnLocalFileUrl', 'fnImgError', 'fnImgLoad',
    'fnImgErrorLoginPortrait', 'fnImgErrorContact', 'fnImgErrorChat', 'fnImgErrorCrowd', 'fnIsInlineImg',
    'fnParseImgSuffix', 'fnMobTranslateEmotions', 'fnRegnizeURL', 'fnInternalRegnizeURL', 'fnGetCaretPos',
    'fnSetCaretPos', 'fnIsEditKey', 'fnOnMouseDown', 'fnOnMouseUp', 'fnOnMouseOut', 'fnStatus',
    'fnCancelDefaultClick', 'fnPreventDrag', 'fnStatusAndDrag', 'fnCancelDefault', 'fnHide', 'fnShow',
    'fnApplySlide', 'fnMarkActionInProgressing', 'fnIsActionInProgressing', 'fnClearActionInProgressing',
    'fnShowMedals', 'fnStarsBlink', 'fnStarsBlink2', 'fnMeteorRestart', 'fnMeteorMove', 'fnMeteorL2R', 'fnMeteorR2L',
    'fnMeteorR2LSmall'
]);
// The short forms were taken before the wrapping.
f0 = fnEncodeAttrValue;
f1 = fnDecodeAttrValue;
