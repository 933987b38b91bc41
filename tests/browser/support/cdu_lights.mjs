// The CDU page's lights as it shows them: which are lit, and waiting until those are.

// The lit lights' names, sorted and joined: 'exec,msg' ('' for none).
export function litLights(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('[data-light]')]
      .filter((el) => el.dataset.lit === 'true')
      .map((el) => el.dataset.light)
      .sort()
      .join(','),
  );
}

// Waits until exactly the lights `want` names ('exec,msg', sorted) are lit.
export async function waitForLit(page, want, timeout = 5_000) {
  try {
    await page.waitForFunction(
      (want) =>
        [...document.querySelectorAll('[data-light]')]
          .filter((el) => el.dataset.lit === 'true')
          .map((el) => el.dataset.light)
          .sort()
          .join(',') === want,
      want,
      { timeout },
    );
  } catch (error) {
    throw new Error(`the lit lights never read "${want}": "${await litLights(page)}"\n${error}`);
  }
}
