// The market page's filter: narrows the list to the rows whose symbol or name holds every word
// typed, ignoring case. The rows are in the page already; this only hides and shows them.
"use strict";

(function () {
  const input = document.getElementById("filter");
  const shown = document.getElementById("shown");
  const rows = Array.from(document.querySelectorAll("#market tbody tr"));
  const texts = rows.map((row) => (row.cells[0].textContent + " " + row.cells[1].textContent).toLowerCase());

  function count(visible) {
    shown.textContent = visible === rows.length ? rows.length + " shown" : visible + " of " + rows.length + " shown";
  }

  let pending = 0;
  function apply() {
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

  // One pass per frame however fast the keys come.
  input.addEventListener("input", () => {
    if (pending === 0) pending = requestAnimationFrame(apply);
  });
  apply();  // a value the browser kept on going back
})();
