// The masked password field with its reveal button. It is a text input masked by style, not a
// password input, so that revealing it never changes the field's type.

import { el, fromMarkup } from './dom';

const EYE_ICONS =
  '<svg class="eye-open" width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" ' +
  'stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
  '<path d="M2 12c2.5-4.6 6-7 10-7s7.5 2.4 10 7c-2.5 4.6-6 7-10 7s-7.5-2.4-10-7z"/>' +
  '<circle cx="12" cy="12" r="3"/></svg>' +
  '<svg class="eye-closed" width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" ' +
  'stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
  '<path d="M9.9 5.2A9.7 9.7 0 0 1 12 5c4 0 7.5 2.4 10 7a17.6 17.6 0 0 1-2.7 3.6"/>' +
  '<path d="M6.6 6.6C4.8 7.8 3.2 9.6 2 12c2.5 4.6 6 7 10 7 1.9 0 3.7-.5 5.3-1.5"/>' +
  '<path d="M9.9 9.9a3 3 0 0 0 4.2 4.2"/>' +
  '<line x1="1" y1="1" x2="23" y2="23"/></svg>';

export const REVEAL_SWITCH_MS = 200;
const MASKING = '-webkit-text-security';

/** The wrapper holding the masked input and its reveal button, bound and ready. */
export function passwordField(inputId: string, placeholder: string): HTMLElement {
  const input = el('input', {
    id: inputId,
    attrs: { type: 'text', inputmode: 'text', autocomplete: 'off', placeholder, spellcheck: 'false' },
  });
  input.style.setProperty(MASKING, 'disc');
  const toggle = el('button', {
    className: 'password-toggle',
    attrs: { type: 'button', 'aria-label': 'Toggle password visibility' },
  });
  toggle.append(fromMarkup(EYE_ICONS));
  toggle.addEventListener('click', () => switchMasking(input, toggle));
  return el('div', { className: 'password-wrapper' }, [input, toggle]);
}

function switchMasking(input: HTMLInputElement, toggle: HTMLElement): void {
  const masking = input.style.getPropertyValue(MASKING);
  const masked = masking === '' || masking === 'disc';
  // A short blur hides the moment at which the characters change.
  input.classList.add('password-reveal');
  toggle.classList.toggle('visible', masked);
  setTimeout(() => {
    input.style.setProperty(MASKING, masked ? 'none' : 'disc');
    requestAnimationFrame(() => requestAnimationFrame(() => input.classList.remove('password-reveal')));
  }, REVEAL_SWITCH_MS);
}
