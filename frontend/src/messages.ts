// How every view turns failures and copies into toast messages.
export type Flash = (text: string) => void;

// The text of a rejection: the error's message, or the rejection itself when it carries none
// (the shell rejects with plain text).
export function errorText(err: unknown): string {
  if (err !== null && typeof err === 'object' && 'message' in err) {
    const message = (err as { message: unknown }).message;
    if (typeof message === 'string' && message !== '') return message;
  }
  return String(err);
}

export function failureText(err: unknown): string {
  return 'Lỗi: ' + errorText(err);
}

// Copies text and says whether it worked; a page without a clipboard facility stays silent.
export async function copyToClipboard(text: string, flash: Flash): Promise<void> {
  const clipboard = typeof navigator === 'undefined' ? undefined : navigator.clipboard;
  if (!clipboard || typeof clipboard.writeText !== 'function') return;
  try {
    await clipboard.writeText(text);
    flash('Đã sao chép.');
  } catch {
    flash('Không sao chép được.');
  }
}
