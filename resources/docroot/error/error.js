// Shows what kind of error the program put into the page's query, in the page's own words (the
// window speaks Japanese: the program's identifier of the kind stays in the tool tip), with its
// code; text only, never markup.
(function () {
  var kinds = {
    "exception": "起動情報の確認中の例外",
    "socketeEror": "通信エラー",
    "requestFalied": "要求の失敗",
    "networkError": "ネットワークエラー",
    "Not Modified": "更新なし",
    "UnKnown": "不明なエラー"
  };
  var q = new URLSearchParams(window.location.search);
  var value = q.get("value") || "";
  var code = q.get("code") || "";
  var detail = document.getElementById("detail");
  if (detail && (value || code)) {
    var name = Object.prototype.hasOwnProperty.call(kinds, value) ? kinds[value] : (value ? "その他のエラー" : "");
    detail.textContent = "エラーの種類：" + (name || "不明") + (code ? "（コード " + code + "）" : "");
    detail.title = value;
  }
  if (q.get("justafterupdate") === "true") {
    var note = document.getElementById("afterupdate");
    if (note) note.hidden = false;
  }
})();
