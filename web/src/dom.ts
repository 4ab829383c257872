// Small helpers for building elements. Texts always go in as text nodes; markup is taken only
// from the page's own strings (icons, flags) through `fromMarkup`.

type Child = Node | string | null | undefined | false;

export interface ElementOptions {
  id?: string;
  className?: string;
  text?: string;
  style?: string;
  attrs?: Record<string, string>;
}

export function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  options: ElementOptions = {},
  children: Child[] = [],
): HTMLElementTagNameMap[K] {
  const element = document.createElement(tag);
  if (options.id) element.id = options.id;
  if (options.className) element.className = options.className;
  if (options.style) element.setAttribute('style', options.style);
  for (const [name, value] of Object.entries(options.attrs ?? {})) element.setAttribute(name, value);
  if (options.text !== undefined) element.textContent = options.text;
  append(element, children);
  return element;
}

export function append(parent: Node, children: Child[]): void {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    parent.appendChild(typeof child === 'string' ? document.createTextNode(child) : child);
  }
}

/** Parses a piece of the page's own markup (never text from the box or the user). */
export function fromMarkup(markup: string): DocumentFragment {
  const template = document.createElement('template');
  template.innerHTML = markup;
  return template.content;
}

/** An element of the fixed document, which must be there. */
export function byId<T extends HTMLElement = HTMLElement>(id: string): T {
  const element = document.getElementById(id);
  if (!element) throw new Error(`The page lacks #${id}`);
  return element as T;
}

/** An element that a screen built inside its own content element. */
export function within<T extends HTMLElement = HTMLElement>(container: ParentNode, id: string): T | null {
  return container.querySelector<T>(`#${id}`);
}

export function later(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export function show(element: HTMLElement, display = 'block'): void {
  element.style.display = display;
}

export function hide(element: HTMLElement): void {
  element.style.display = 'none';
}

/** A spinner small enough to stand inside a button while its request runs. */
export function smallSpinner(size: number): HTMLElement {
  return el('div', {
    className: 'waiting-spinner',
    style: `width:${size}px;height:${size}px;border-width:2px;margin:0 auto`,
  });
}

/** What a failure says as text: the rejection itself when it is one, else its message. */
export function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure === 'object' && 'message' in failure) {
    const message = (failure as { message: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return '';
}
