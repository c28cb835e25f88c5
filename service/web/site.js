// What every page shares: the light or dark theme, and the search box in the header.
//
// The theme follows the system's prefers-color-scheme until the switch is used; the choice is then
// kept in localStorage. This script runs in the head, before the body is drawn, so that a page
// never flashes in the other theme; it marks <html> with class "js" for the controls that need
// scripts. A change of theme is announced to the page's own scripts as the event
// "tickora-theme" on document.
//
// The search box suggests symbols and names from /api/v1/symbols as one types (a datalist, so
// it works with the keyboard alone); Enter opens the chart of the symbol typed, else of the first
// suggestion, else the market page filtered by the words.
"use strict";

const tickoraTheme = (() => {
  const root = document.documentElement;
  const kKey = "tickora-theme";
  const system = window.matchMedia("(prefers-color-scheme: dark)");
  root.classList.add("js");

  function stored() {
    try {
      const value = localStorage.getItem(kKey);
      return value === "dark" || value === "light" ? value : null;
    } catch {
      return null;  // storage refused (private mode, a policy): the system decides
    }
  }

  let chosen = stored();

  function current() {
    return chosen || (system.matches ? "dark" : "light");
  }

  function apply() {
    const theme = current();
    root.dataset.theme = theme;
    const button = document.getElementById("theme");
    if (button) button.setAttribute("aria-pressed", String(theme === "dark"));
    document.dispatchEvent(new CustomEvent("tickora-theme", { detail: theme }));
  }

  function toggle() {
    chosen = current() === "dark" ? "light" : "dark";
    try {
      localStorage.setItem(kKey, chosen);
    } catch {
      // not kept: this page still switches
    }
    apply();
  }

  apply();
  system.addEventListener("change", apply);
  window.addEventListener("storage", (event) => {
    if (event.key !== kKey) return;
    chosen = stored();
    apply();
  });
  return { current, toggle, apply };
})();

// The symbols for suggestions, asked for once per page when a search box is first used.
const tickoraSymbols = (() => {
  let list = null;
  return () => {
    if (list === null) {
      list = fetch("/api/v1/symbols")
        .then((response) => (response.ok ? response.json() : []))
        .catch(() => []);
    }
    return list;
  };
})();

// The symbols whose symbol or name holds every word of `text` (case ignored): those whose symbol
// starts with the text first, then the others, each group by symbol.
function tickoraMatches(symbols, text, limit) {
  const query = text.trim().toLowerCase();
  const words = query.split(/\s+/).filter((word) => word !== "");
  if (words.length === 0) return [];
  const first = [];
  const others = [];
  for (const entry of symbols) {
    const symbol = entry.symbol.toLowerCase();
    const haystack = symbol + " " + entry.name.toLowerCase();
    if (!words.every((word) => haystack.includes(word))) continue;
    (symbol.startsWith(query) ? first : others).push(entry);
    if (first.length >= limit) break;
  }
  return first.concat(others).slice(0, limit);
}

// Fills the datalist of `input` with the matches of what it holds.
function tickoraSuggest(input) {
  const list = document.getElementById(input.getAttribute("list"));
  let pending = 0;
  input.addEventListener("focus", () => tickoraSymbols(), { once: true });
  input.addEventListener("input", () => {
    if (pending !== 0) return;
    pending = requestAnimationFrame(async () => {
      pending = 0;
      const symbols = await tickoraSymbols();
      const options = document.createDocumentFragment();
      for (const entry of tickoraMatches(symbols, input.value, 12)) {
        const option = document.createElement("option");
        option.value = entry.symbol;
        option.label = entry.name;
        options.appendChild(option);
      }
      list.replaceChildren(options);
    });
  });
}

// The symbol that `text` names: itself (case ignored), else the first match; null for none.
async function tickoraResolve(text) {
  const symbols = await tickoraSymbols();
  const lower = text.trim().toLowerCase();
  const exact = symbols.find((entry) => entry.symbol.toLowerCase() === lower);
  if (exact) return exact.symbol;
  const matches = tickoraMatches(symbols, text, 1);
  return matches.length ? matches[0].symbol : null;
}

document.addEventListener("DOMContentLoaded", () => {
  const button = document.getElementById("theme");
  button.addEventListener("click", tickoraTheme.toggle);
  tickoraTheme.apply();

  const input = document.getElementById("search");
  tickoraSuggest(input);
  input.form.addEventListener("submit", async (event) => {
    event.preventDefault();
    if (input.value.trim() === "") return;
    const symbol = await tickoraResolve(input.value);
    location.assign(symbol === null ? "/?q=" + encodeURIComponent(input.value.trim())
                                    : "/chart/" + encodeURIComponent(symbol));
  });
});
