// The market page: the filter narrows the list to the rows whose symbol or name holds every word
// typed, ignoring case; the column buttons sort it (a second press turns the order round). Both
// are kept in the address (?q=WORDS&sort=COLUMN&order=asc|desc), so that a reload or a shared
// link shows the same list. The rows are in the page already; this only orders, hides and shows
// them.
"use strict";

(function () {
  const input = document.getElementById("filter");
  const shown = document.getElementById("shown");
  const body = document.querySelector("#market tbody");
  const headers = Array.from(document.querySelectorAll("#market thead th"));
  const buttons = headers.map((th) => th.querySelector("button"));
  const columns = buttons.map((button) => button.dataset.sort);
  const rows = Array.from(body.rows);
  const texts = rows.map((row) => (row.cells[0].textContent + " " + row.cells[1].textContent).toLowerCase());
  const kText = new Set(["symbol", "name", "date"]);

  // A cell's sort key: its text for text columns, else its number ("+1.69%", "1,234" read as
  // numbers); a dash (no value) is null and sorts last either way.
  function key(row, column) {
    const text = row.cells[column].textContent;
    if (kText.has(columns[column])) return text === "\u2013" ? null : text;
    const number = Number(text.replace(/[+,%]/g, ""));
    return Number.isFinite(number) && text !== "\u2013" ? number : null;
  }

  const order = rows.map((row, i) => i);  // as the server sent them: by symbol
  let sortColumn = 0;
  let descending = false;

  let keys = [];
  function compare(a, b) {
    const x = keys[a];
    const y = keys[b];
    if (x === null || y === null) return x === y ? a - b : x === null ? 1 : -1;
    const sign = descending ? -1 : 1;
    if (x < y) return -sign;
    if (x > y) return sign;
    return a - b;  // ties keep the order by symbol
  }

  function sort(column, downwards) {
    sortColumn = column;
    descending = downwards;
    keys = rows.map((row) => key(row, column));
    const sorted = order.slice().sort(compare);
    const fragment = document.createDocumentFragment();
    for (const i of sorted) fragment.appendChild(rows[i]);
    body.appendChild(fragment);
    headers.forEach((th, i) => {
      if (i === column) th.setAttribute("aria-sort", downwards ? "descending" : "ascending");
      else th.removeAttribute("aria-sort");
    });
  }

  function writeAddress() {
    const params = new URLSearchParams(location.search);
    const words = input.value.trim();
    if (words) params.set("q", words);
    else params.delete("q");
    if (sortColumn === 0 && !descending) {
      params.delete("sort");
      params.delete("order");
    } else {
      params.set("sort", columns[sortColumn]);
      params.set("order", descending ? "desc" : "asc");
    }
    const query = params.toString();
    history.replaceState(null, "", location.pathname + (query ? "?" + query : ""));
  }

  function count(visible) {
    shown.textContent = visible === rows.length ? rows.length + " shown" : visible + " of " + rows.length + " shown";
  }

  let pending = 0;
  function filter() {
    pending = 0;
    const words = input.value.toLowerCase().split(/\s+/).filter((word) => word !== "");
    let visible = 0;
    for (let i = 0; i < rows.length; i++) {
      const match = words.every((word) => texts[i].includes(word));
      if (rows[i].hidden === match) rows[i].hidden = !match;
      if (match) visible++;
    }
    count(visible);
  }

  buttons.forEach((button, column) => {
    button.addEventListener("click", () => {
      sort(column, column === sortColumn ? !descending : false);
      writeAddress();
    });
  });

  // One pass per frame however fast the keys come.
  input.addEventListener("input", () => {
    if (pending === 0) pending = requestAnimationFrame(() => {
      filter();
      writeAddress();
    });
  });

  const params = new URLSearchParams(location.search);
  if (params.has("q") && input.value === "") input.value = params.get("q");
  const column = columns.indexOf(params.get("sort"));
  if (column >= 0) sort(column, params.get("order") === "desc");
  filter();  // the address's words, or a value the browser kept on going back
})();
