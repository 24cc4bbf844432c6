// Steps the review-dialog suites share: a local review staged from typed removals, and the test
// run's status line.

// Stages the removal of `file` as a local review (no model) and waits for the review dialog.
export async function stageRemoval(page, file) {
  await page.selectOption('#mode', 'edit');
  await page.evaluate(() => {
    for (const details of document.querySelectorAll('#new-file-fields details')) details.open = true;
  });
  await page.fill('#remove-files', file);
  await page.click('#send');
  await page.locator('#review-dialog[open]').waitFor();
}

// The test run's status line: its text and whether it reads as an error.
export function verifyStatus(page) {
  return page.locator('#verify-status').evaluate((line) => ({ text: line.textContent, error: line.classList.contains('error') }));
}
