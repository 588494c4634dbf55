// Vitest's set-up for every test file. The page's tests wait for what a user would see (a dialog, a status
// text); on a busy machine rendering all four tabs in jsdom can take longer than Testing Library's default
// second, so its queries wait longer. The checks themselves are unchanged.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 10_000 });
